'use strict';
// Three members in headless Chromium through the real signalling server and real WebRTC on the
// test's private network: the full mesh, chat, file transfer with downloads checked by SHA-256,
// several files at once, two senders to one receiver, and a member leaving.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { browserSuite } = require('../support/browser-suite');
const { importClientModule } = require('../support/client-module');
const {
  ACCEPT_EVERY_OFFER, WAIT, meet, saveDownload, waitForPeers,
} = require('../support/room-steps');

const MiB = 1024 * 1024;

let tmp;
const suite = browserSuite({
  before: () => { tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-mesh-')); },
  after: () => { if (tmp) fs.rmSync(tmp, { recursive: true, force: true }); },
});

// Runs before the page's scripts: remembers the media type of every file handed to a download,
// and the longest chunk put on a "data" channel.
function recordTransfers() {
  window.__blobTypes = {};
  const createObjectURL = URL.createObjectURL.bind(URL);
  URL.createObjectURL = (blob) => {
    const url = createObjectURL(blob);
    window.__blobTypes[url] = blob.type;
    return url;
  };
  window.__longestChunk = 0;
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function sendAndMeasure(data) {
    if (this.label === 'data') window.__longestChunk = Math.max(window.__longestChunk, data.byteLength || 0);
    return send.call(this, data);
  };
}

const newUser = () => suite.newUser({ initScripts: [recordTransfers, ACCEPT_EVERY_OFFER] });

/** Number of peer records whose two channels are open. */
function openPeers(page) {
  return page.evaluate(() => [...moravelPage.peers.values()].filter((r) =>
    r.controlChannel && r.controlChannel.readyState === 'open'
    && r.dataChannel && r.dataChannel.readyState === 'open').length);
}

/** Writes a test file and returns what a receiver must end up with. */
function makeFile(name, bytes, mimeType) {
  const file = path.join(tmp, name);
  fs.writeFileSync(file, bytes);
  return { name, mimeType, path: file, sha256: crypto.createHash('sha256').update(bytes).digest('hex') };
}

async function choose(page, files) {
  await page.setInputFiles('#file-input', files.map((f) => f.path));
}

/** Waits for `count` received file entries with a Download button, and saves each one. */
async function saveReceived(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll(
    '#chat-history .chat-message.received .act-area button').length >= n, count, { timeout: 120000 });
  const saved = [];
  const entries = await page.$$('#chat-history .chat-message.received[id^="transfer-"]');
  for (const entry of entries) {
    const { name, sha256, url } = await saveDownload(page, await entry.$('.act-area button'));
    saved.push({
      name,
      type: await page.evaluate((u) => window.__blobTypes[u], url),
      sha256,
      label: await entry.$eval('small', (e) => e.textContent),
    });
  }
  return saved;
}

/** Removes every chat entry, so the next step looks only at what it produced. */
async function clearHistory(users) {
  for (const u of users) await u.page.evaluate(() => document.getElementById('chat-history').replaceChildren());
}

function byName(list) {
  return [...list].sort((x, y) => x.name.localeCompare(y.name));
}

test('mesh, chat and files between three members', { timeout: 600000 }, async (t) => {
  let a;
  let b;
  let c;

  await t.test('three members form a full mesh', async () => {
    [a, b, c] = await Promise.all([newUser(), newUser(), newUser()]);
    await meet([a, b, c]);
  });

  await t.test('each member has proven its identity to the others over their own connections', async () => {
    for (const u of [a, b, c]) {
      await u.page.waitForFunction(() => {
        const marks = [...document.querySelectorAll('#member-list .member-identity')];
        return marks.length === 2 && marks.every((m) => m.dataset.identity === 'verified');
      }, null, WAIT);
    }
  });

  await t.test('a message reaches both others with the sender\'s identifier, shown literally', async () => {
    const text = '<b>bold?</b> &amp; <img src=x onerror="window.__hacked=1">';
    await a.page.fill('#chat-input', `  ${text} `);
    await a.page.press('#chat-input', 'Enter');
    for (const [u, label, dir] of [[a, 'Me', 'sent'], [b, a.id, 'received'], [c, a.id, 'received']]) {
      const entry = await u.page.waitForSelector(`#chat-history .chat-message.${dir}`, WAIT);
      assert.deepEqual(await entry.evaluate((e) => [...e.children].filter((x) => !x.matches('.entry-time, .delivery')).map((x) => x.textContent)), [label, text]);
      assert.equal(await entry.$('img'), null);
      assert.equal(await u.page.evaluate(() => window.__hacked), undefined);
    }
    assert.equal(await a.page.inputValue('#chat-input'), '');
    // Both pages said they got it.
    await a.page.waitForFunction(() => document.querySelector('#chat-history .chat-message.sent .delivery')?.textContent
      === 'Delivered to 2 of 2', null, WAIT);
    await clearHistory([a, b, c]);
  });

  await t.test('files of 0, 1, 65536, 65537, 524288 bytes and 20 MiB reach both peers intact', async () => {
    const files = [
      makeFile('empty.txt', Buffer.alloc(0), 'text/plain'),
      makeFile('one.bin', Buffer.from([0xa5]), 'application/octet-stream'),
      makeFile('exact.png', crypto.randomBytes(65536), 'image/png'),
      makeFile('over by one.json', crypto.randomBytes(65537), 'application/json'),
      makeFile('half-mib.pdf', crypto.randomBytes(524288), 'application/pdf'),
      makeFile('big.zip', crypto.randomBytes(20 * MiB), 'application/zip'),
    ];
    for (const f of files) await choose(a.page, [f]);
    for (const u of [b, c]) {
      const saved = await saveReceived(u.page, files.length);
      assert.deepEqual(byName(saved), byName(files.map((f) => ({
        name: f.name, type: f.mimeType, sha256: f.sha256, label: a.id,
      }))));
    }
    // Every sent bar ends hidden.
    await a.page.waitForFunction(() => [...document.querySelectorAll('#chat-history .sent progress')]
      .every((bar) => bar.classList.contains('hidden')), null, WAIT);
    // Chunks follow the link's pace, but are never longer than the protocol's longest or the
    // connection's message limit.
    const { CHUNK_SIZE, MIN_CHUNK_SIZE } = await importClientModule('flow');
    const [longest, ceiling] = await a.page.evaluate((max) => [window.__longestChunk,
      Math.min(max, ...[...moravelPage.peers.values()].map((r) => r.pc.sctp.maxMessageSize))], CHUNK_SIZE);
    assert.ok(longest >= MIN_CHUNK_SIZE && longest <= ceiling, `longest chunk ${longest}, limit ${ceiling}`);
    await clearHistory([a, b, c]);
  });

  await t.test('three files chosen at once arrive intact', async () => {
    const files = [1, 2, 3].map((i) => makeFile(`together-${i}.bin`, crypto.randomBytes(300000 + i * 70001), 'application/octet-stream'));
    await choose(a.page, files);
    for (const u of [b, c]) {
      const saved = await saveReceived(u.page, 3);
      assert.deepEqual(byName(saved).map((s) => [s.name, s.sha256]), files.map((f) => [f.name, f.sha256]));
    }
    await clearHistory([a, b, c]);
  });

  await t.test('two members sending to the third at the same time: both files arrive intact', async () => {
    const fromA = makeFile('from-a.bin', crypto.randomBytes(3 * MiB + 5), 'application/octet-stream');
    const fromB = makeFile('from-b.bin', crypto.randomBytes(2 * MiB + 7), 'application/octet-stream');
    await Promise.all([choose(a.page, [fromA]), choose(b.page, [fromB])]);
    const saved = await saveReceived(c.page, 2);
    assert.deepEqual(byName(saved).map((s) => [s.name, s.sha256, s.label]),
      [[fromA.name, fromA.sha256, a.id], [fromB.name, fromB.sha256, b.id]]);
    assert.deepEqual((await saveReceived(b.page, 1)).map((s) => s.sha256), [fromA.sha256]);
    assert.deepEqual((await saveReceived(a.page, 1)).map((s) => s.sha256), [fromB.sha256]);
  });

  await t.test('a member leaves and the others drop its record', async () => {
    await c.page.click('#end-session-btn');
    await Promise.all([a, b].map((u) => waitForPeers(u.page, 1)));
    assert.equal(await openPeers(a.page), 1);
    assert.equal(await openPeers(b.page), 1);
  });
});
