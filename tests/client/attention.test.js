'use strict';
// Desktop notifications from one sender: a burst raises a few, a flood no more than its budget,
// while the title counts every message.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const esbuild = require('esbuild');
const { srcDir } = require('../support/paths');

async function loadAttention() {
  const source = esbuild.buildSync({
    entryPoints: [path.join(srcDir, 'js', 'attention.js')], bundle: true, format: 'esm', write: false,
  }).outputFiles[0].text;
  return import(`data:text/javascript,${encodeURIComponent(source)}`);
}

// A window in the background whose notifications are counted.
function backgroundWindow() {
  const shown = [];
  class Notifier {
    static permission = 'granted';
    constructor(title, options) { shown.push({ title, body: options.body }); }
  }
  const document = { title: 'Moravel', hasFocus: () => false };
  const window = { addEventListener() {}, focus() {} };
  return { shown, environment: { document, window, Notification: Notifier, host: null } };
}

test('a flood from one sender raises a few notifications; others still get theirs; the title counts all', async (t) => {
  const { startAttention, noteMessage, noteFile } = await loadAttention();
  const { shown, environment } = backgroundWindow();
  t.mock.timers.enable({ apis: ['Date'], now: 1_000_000 });
  startAttention(environment);
  for (let i = 0; i < 1000; i += 1) noteMessage('M-FLOOD', `spam ${i}`);
  noteFile('M-FLOOD', 'spam.bin');
  noteMessage('M-HONST', 'hello');
  assert.equal(environment.document.title, '(1002) Moravel');
  assert.deepEqual(shown.map((n) => n.body), ['spam 0', 'spam 1', 'spam 2', 'spam 3', 'spam 4', 'hello']);
  // The budget refills slowly: one more after a few seconds, not a new burst.
  t.mock.timers.tick(3000);
  noteMessage('M-FLOOD', 'later');
  noteMessage('M-FLOOD', 'later again');
  assert.deepEqual(shown.slice(6).map((n) => n.body), ['later']);
});
