'use strict';
// The host's page-side API without a window: calls made before the native channel is up wait
// for it, replies resolve or reject the promise, and bad arguments never reach the channel.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '..', '..', 'host', 'page', 'host_api.js'), 'utf8');

function loadHostApi({ transportAtStart = true } = {}) {
  const calls = [];
  const listeners = {};
  let connect = null;
  const sandbox = {
    JSON, Promise, Object, String,
    document: { addEventListener: (type, fn) => { listeners[type] = fn; } },
    QWebChannel: function QWebChannel(transport, onReady) { connect = onReady; },
  };
  sandbox.window = sandbox;
  if (transportAtStart) sandbox.qt = { webChannelTransport: {} };
  vm.runInNewContext(SOURCE, sandbox);
  const bridge = {
    invoke(command, argsText, reply) { calls.push({ command, args: JSON.parse(argsText), reply }); },
  };
  return {
    host: sandbox.moravelHost,
    calls,
    sandbox,
    listeners,
    channelUp() { connect({ objects: { moravelBridge: bridge } }); },
    hasConnector: () => connect !== null,
  };
}

const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));

test('calls made before the channel is up wait and then go through in order', async () => {
  const page = loadHostApi();
  const first = settle(page.host.invoke('greet', { name: 'Ada' }));
  const second = settle(page.host.invoke('plugin:app|name'));
  await new Promise((r) => setImmediate(r));
  assert.equal(page.calls.length, 0);
  page.channelUp();
  assert.deepEqual(page.calls.map((c) => [c.command, c.args]), [['greet', { name: 'Ada' }], ['plugin:app|name', {}]]);
  page.calls[0].reply(JSON.stringify({ ok: true, value: 'Hello, Ada!' }));
  page.calls[1].reply(JSON.stringify({ ok: false, error: 'Command plugin:app|name not allowed by ACL' }));
  assert.deepEqual(await first, { ok: 'Hello, Ada!' });
  assert.deepEqual(await second, { err: 'Command plugin:app|name not allowed by ACL' });
  // once up, a call goes out at once
  page.host.invoke('x', { a: [1, null] });
  assert.deepEqual(page.calls[2].args, { a: [1, null] });
});

test('arguments that cannot be sent are refused in the page', async () => {
  const page = loadHostApi();
  page.channelUp();
  const r = await settle(page.host.invoke('greet', { name: 10n }));
  assert.match(r.err, /BigInt/);
  assert.equal(page.calls.length, 0);
});

test('without a transport at document start it connects when the document is parsed', async () => {
  const page = loadHostApi({ transportAtStart: false });
  const pending = settle(page.host.invoke('greet', { name: 'late' }));
  assert.equal(page.hasConnector(), false);
  page.sandbox.qt = { webChannelTransport: {} };
  page.listeners.DOMContentLoaded();
  page.channelUp();
  page.calls[0].reply(JSON.stringify({ ok: true, value: 'hi' }));
  assert.deepEqual(await pending, { ok: 'hi' });
});
