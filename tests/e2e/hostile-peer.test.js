'use strict';
// A member of the room turned hostile, against real pages over real WebRTC: the victim's page
// stays responsive under its flood and keeps the rest of the room; a file name that hides its
// real extension is shown as it is and saved without the hiding character; contact notices
// from strangers are held as requests, and nothing of them is kept unless accepted.
const test = require('node:test');
const assert = require('node:assert/strict');
const { io } = require('socket.io-client');
const { browserSuite } = require('../support/browser-suite');
const { importClientModule } = require('../support/client-module');
const {
  ACCEPT_EVERY_OFFER, WAIT, joinRoom, say, startRoom, waitForMessage, waitForOpenPeers, waitForStatus,
} = require('../support/room-steps');

const suite = browserSuite();
const FLOOD = 5000;
// A page that takes in every flood message stalls for many seconds (9 s on a loaded 2-core
// machine); a loaded machine alone can hold a page back for over a second.
const RESPONSIVE_MS = 3000;

const { newUser } = suite;

function openPeerCount(page) {
  return page.evaluate(() => [...moravelPage.peers.values()].filter((r) => r.controlChannel?.readyState === 'open').length);
}

/** Sends `count` chat messages at once on the control channel to the member `targetId`. */
function flood(page, targetId, count) {
  return page.evaluate(([target, n]) => {
    const member = moravelPage.members().find((m) => m.userId === target);
    const record = moravelPage.peers.get(member.peerId);
    for (let i = 0; i < n; i += 1) {
      record.controlChannel.send(JSON.stringify({ type: 'text', content: `flood ${i} ${'x'.repeat(100)}`, senderId: 'M-NOBODY' }));
    }
  }, [targetId, count]);
}

/** Fills the history with `count` earlier chat entries, as a long afternoon of chat leaves it. */
function fillHistory(page, count) {
  return page.evaluate((n) => {
    const history = document.getElementById('chat-history');
    for (let i = 0; i < n; i += 1) {
      const entry = document.createElement('div');
      entry.className = 'chat-message received earlier';
      const label = document.createElement('small');
      label.textContent = 'M-EARLY';
      const body = document.createElement('div');
      body.textContent = `earlier message ${i}`;
      entry.append(label, body);
      history.appendChild(entry);
    }
    history.scrollTop = history.scrollHeight;
  }, count);
}

/** Times DevTools evaluations of `page` until `done()` resolves; the longest, in ms. */
async function longestAnswer(page, done) {
  let finished = false;
  const watched = done.then(() => { finished = true; });
  let longest = 0;
  while (!finished) {
    const start = Date.now();
    await page.evaluate(() => document.getElementById('chat-history').childElementCount);
    longest = Math.max(longest, Date.now() - start);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await watched;
  return longest;
}

test('a member floods the victim with 5 000 messages', { timeout: 240000 }, async (t) => {
  const { BURST, PER_SECOND } = await importClientModule('control-limit');
  let victim;
  let flooder;
  let honest;

  await t.test('room of three with a full mesh', async () => {
    [victim, flooder, honest] = await Promise.all([newUser({ initScripts: [ACCEPT_EVERY_OFFER] }), newUser(), newUser()]);
    const code = await startRoom(victim.page);
    await joinRoom(flooder.page, code);
    await joinRoom(honest.page, code);
    await Promise.all([victim, flooder, honest].map((u) => waitForOpenPeers(u.page, 2)));
  });

  await t.test('the victim keeps answering while the flood arrives, and cuts the flooder off', async () => {
    const { MAX_ENTRIES } = await importClientModule('conversation');
    await fillHistory(victim.page, MAX_ENTRIES - 100);
    const cutOff = victim.page.waitForFunction((id) => [...document.querySelectorAll('#chat-history .chat-notice')]
      .some((e) => e.textContent.startsWith(id) && e.textContent.endsWith('sent too many messages and was disconnected')),
    flooder.id, { timeout: 120000 });
    const started = Date.now();
    const longest = await longestAnswer(victim.page, Promise.all([flood(flooder.page, victim.id, FLOOD), cutOff]));
    assert.ok(longest < RESPONSIVE_MS, `an evaluation took ${longest} ms`);
    // The burst, and what the rate allowed while the flood came in.
    const allowed = BURST + Math.ceil((PER_SECOND * (Date.now() - started)) / 1000);
    const shown = await victim.page.$$eval('#chat-history .chat-message.received:not(.earlier)', (e) => e.length);
    assert.ok(shown >= BURST && shown <= allowed, `${shown} flood messages shown, ${allowed} allowed`);
    assert.ok(await victim.page.$eval('#chat-history', (h) => h.childElementCount) <= MAX_ENTRIES, 'the oldest entries went');
  });

  await t.test('the victim keeps its room, its server connection and the honest peer', async () => {
    assert.equal(await victim.page.textContent('#status-message'), 'Online.');
    assert.equal(await victim.page.isVisible('#connected-view'), true);
    await victim.page.waitForFunction(() => moravelPage.peers.size === 1, null, WAIT);
    assert.equal(await openPeerCount(victim.page), 1);
    const members = await victim.page.evaluate(() => moravelPage.members().map((m) => m.userId).sort());
    assert.deepEqual(members, [victim.id, flooder.id, honest.id].sort());
  });

  await t.test('an honest message sent after the flood arrives, and the history follows it', async () => {
    await say(honest.page, 'honest after the flood');
    await waitForMessage(victim.page, 'honest after the flood');
    await victim.page.waitForFunction(() => {
      const h = document.getElementById('chat-history');
      return h.scrollHeight - h.scrollTop - h.clientHeight < 2;
    }, null, WAIT);
    assert.equal(await victim.page.$eval('#new-messages-marker', (e) => e.classList.contains('hidden')), true);
  });

  await t.test('a file name with a right-to-left override is shown visibly and saved without it', async () => {
    const name = 'invoice_2024\u202Efdp.exe';
    await honest.page.setInputFiles('#file-input', [{ name, mimeType: 'application/octet-stream', buffer: Buffer.from('MZ') }]);
    const button = await victim.page.waitForSelector('#chat-history .transfer.received .act-area button', WAIT);
    assert.equal(await victim.page.textContent('#chat-history .transfer.received .file-name'), 'invoice_2024[U+202E]fdp.exe');
    const [download] = await Promise.all([victim.page.waitForEvent('download', WAIT), button.click()]);
    assert.equal(download.suggestedFilename(), 'invoice_2024fdp.exe');
  });
});

// Texts far longer than anyone types, under the message rate: before they were bounded, 112 MB
// of them froze the receiving page for a minute.
test('a member sends long texts', { timeout: 180000 }, async () => {
  const { BYTES_BURST, BYTES_PER_SECOND } = await importClientModule('control-limit');
  const { MAX_TEXT_LENGTH } = await importClientModule('chat-messages');
  const [victim, sender] = await Promise.all([newUser(), newUser()]);
  const code = await startRoom(victim.page);
  await joinRoom(sender.page, code);
  await Promise.all([victim, sender].map((u) => waitForOpenPeers(u.page, 1)));
  const started = Date.now();
  const sending = sender.page.evaluate(([target, long]) => {
    const member = moravelPage.members().find((m) => m.userId === target);
    const record = moravelPage.peers.get(member.peerId);
    const text = (length) => JSON.stringify({ type: 'text', content: 'y'.repeat(length), senderId: 'M-NOBODY' });
    for (let i = 0; i < 40; i += 1) record.controlChannel.send(text(long + 1000));
    for (let i = 0; i < 40; i += 1) record.controlChannel.send(text(60000));
  }, [victim.id, MAX_TEXT_LENGTH]);
  const longest = await longestAnswer(victim.page, sending);
  await say(sender.page, 'after the long texts');
  await waitForMessage(victim.page, 'after the long texts');
  assert.ok(longest < RESPONSIVE_MS, `an evaluation took ${longest} ms`);
  // Each long text shows its beginning and offers the rest; none over the bound is taken.
  const shown = await victim.page.$$eval('#chat-history .chat-message.received.long-text', (e) => e.map((x) => x.querySelector('.show-more').textContent));
  assert.ok(shown.every((text) => text === 'Show all 60000 characters'), JSON.stringify(shown));
  const allowed = Math.floor((BYTES_BURST + (BYTES_PER_SECOND * (Date.now() - started)) / 1000) / 60000);
  assert.ok(shown.length <= allowed, `${shown.length} long texts shown, ${allowed} allowed by the byte rate`);
  assert.equal(await openPeerCount(victim.page), 1, 'under the flood limit: still connected');
});

/** A client of the signalling service registered as `userId`, connected over WebSocket. */
function spammer(url, userId) {
  const socket = io(url, { transports: ['websocket'], forceNew: true, reconnection: false });
  return new Promise((resolve, reject) => {
    socket.once('connect_error', reject);
    socket.once('connect', () => socket.emit('register-user', { userId }, () => resolve(socket)));
  });
}

test('strangers spam a user with contact notices', { timeout: 120000 }, async (t) => {
  const SENDERS = 10;
  const EACH = 100;
  const victim = await newUser();
  const sockets = [];
  t.after(() => { for (const socket of sockets) socket.close(); });

  await t.test('the victim stays responsive and holds the notices as a few requests', async () => {
    for (let i = 0; i < SENDERS; i += 1) sockets.push(await spammer(suite.server.url, `M-SPAM${i}`));
    const sent = new Promise((resolve) => {
      for (const socket of sockets) for (let n = 0; n < EACH; n += 1) socket.emit('add-friend-request', { targetUserId: victim.id });
      setTimeout(resolve, 2000);
    });
    const longest = await longestAnswer(victim.page, sent);
    assert.ok(longest < RESPONSIVE_MS, `an evaluation took ${longest} ms`);
    await victim.page.waitForFunction(() => document.querySelectorAll('#contact-requests .contact-request').length > 0, null, WAIT);
    const requests = await victim.page.$$eval('#contact-requests .contact-request > span', (rows) => rows.map((r) => r.textContent));
    assert.ok(requests.length <= SENDERS, `${requests.length} requests shown`);
    assert.equal(new Set(requests).size, requests.length, 'one request per sender');
    assert.deepEqual(await victim.page.$$eval('#friends-list .friend-item', (rows) => rows.length), 0);
    assert.equal(await victim.page.evaluate(() => localStorage.getItem('Moravel_friends')), null, 'nothing stored');
  });

  await t.test('one accepted request is kept across a reload, the rest are gone', async () => {
    const first = await victim.page.textContent('#contact-requests .contact-request > span');
    await victim.page.click('#contact-requests .contact-request .accept');
    await victim.page.reload();
    await waitForStatus(victim.page, 'Online.');
    assert.deepEqual(await victim.page.$$eval('#friends-list .friend-item > span', (rows) => rows.map((r) => r.textContent)), [first]);
    assert.equal(await victim.page.textContent('#friends-list .contact-origin'), 'added you');
    assert.equal(await victim.page.$$eval('#contact-requests .contact-request', (rows) => rows.length), 0);
  });
});
