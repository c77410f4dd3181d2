'use strict';
// What a group builds up over time, with the real server and real WebRTC: display names wherever a
// person is shown, the conversation kept across a reload and cleared on request, a room rejoined
// from the recent rooms after the server restarted, and the messages a late member missed,
// passed on by whoever holds them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite } = require('../support/browser-suite');
const { WAIT, joinRoom, say, waitForMessage, waitForPeers, waitForStatus } = require('../support/room-steps');

const suite = browserSuite();

// The name with a right-to-left override in it, and how the page must show it.
const NAME = 'Ålice \u202Eevil';
const NAME_SHOWN = 'Ålice [U+202E]evil';

// Runs before the page's scripts: the window is in the background, and notifications are recorded.
function recordNotifications() {
  window.__notifications = [];
  document.hasFocus = () => false;
  window.Notification = class {
    static permission = 'granted';
    static requestPermission() { return Promise.resolve('granted'); }
    constructor(title, options) { window.__notifications.push({ title, body: options.body }); }
  };
}

async function setName(page, name) {
  await page.fill('#display-name-input', name);
  await page.press('#display-name-input', 'Enter');
}

/** The text messages of the history as [author identifier, text], in the order shown. */
function texts(page) {
  return page.$$eval('#chat-history .chat-message:not(.transfer)', (entries) =>
    entries.map((e) => [e.dataset.from, e.lastElementChild.textContent]));
}

function waitForTexts(page, count, wait = WAIT) {
  return page.waitForFunction((n) => document.querySelectorAll('#chat-history .chat-message:not(.transfer)').length >= n, count, wait);
}

async function say20(first, second) {
  const written = [];
  for (let i = 0; i < 20; i += 1) {
    const [user, text] = i % 2 === 0 ? [first, `from A ${i}`] : [second, `from B ${i}`];
    await say(user.page, text);
    written.push([user.id, text]);
  }
  return written;
}

test('names, kept history, recent rooms and caught-up messages', { timeout: 280000 }, async (t) => {
  let a;
  let b;
  let c;
  let code;
  let written;

  await t.test('a display name shows in the invitation, the member list, the messages and a notification', async () => {
    b = await suite.newUser({ userId: 'M-BOB01', initScripts: [{ content: `(${recordNotifications})()` }] });
    a = await suite.newUser({ userId: 'M-ALI01', friends: [b.id] });
    await setName(a.page, NAME);
    assert.equal(await a.page.inputValue('#display-name-input'), NAME);
    await a.page.click('#create-room-btn');
    await a.page.waitForSelector('#connected-view:not(.hidden)', WAIT);
    code = await a.page.textContent('#active-room-id-text');
    await a.page.click('#room-friends-list .friend-item .invite');
    await b.page.waitForSelector('#invite-modal.active', WAIT);
    assert.equal(await b.page.textContent('#inviter-id-text'), `${NAME_SHOWN} ${a.id}`);
    assert.equal(await b.page.getAttribute('#inviter-id-text', 'title'), a.id);
    await b.page.click('#accept-invite-btn');
    await Promise.all([a, b].map((u) => waitForPeers(u.page, 1)));
    await b.page.waitForFunction((text) => [...document.querySelectorAll('#member-list .member-name')]
      .some((e) => e.textContent === text), `${NAME_SHOWN} ${a.id}`, WAIT);
    await say(a.page, 'hello from Alice');
    await waitForMessage(b.page, 'hello from Alice');
    const label = await b.page.$eval('#chat-history .chat-message.received small', (e) => e.textContent);
    assert.equal(label, `${NAME_SHOWN} ${a.id}`);
    const notifications = await b.page.evaluate(() => window.__notifications);
    assert.ok(notifications.some((n) => n.title === `${NAME_SHOWN} (${a.id})` && n.body === 'hello from Alice'),
      JSON.stringify(notifications));
  });

  await t.test('a late member gets the messages said before, once each, in order, with their authors', async () => {
    written = [[a.id, 'hello from Alice'], ...await say20(a, b)];
    c = await suite.newUser({ userId: 'M-CAR01' });
    await joinRoom(c.page, code);
    await Promise.all([a, b, c].map((u) => waitForPeers(u.page, 2)));
    await waitForTexts(c.page, written.length);
    assert.deepEqual(await texts(c.page), written);
    // C met A and B on its own connections: their keys are known, so what was passed on is theirs.
    const marks = await c.page.$$eval('#chat-history .chat-message.received', (e) => e.map((x) => x.dataset.identity));
    assert.deepEqual([...new Set(marks)], ['verified']);
  });

  await t.test('with the author gone, a new member gets the author\'s messages through the others, marked as passed on', async () => {
    await a.context.close();
    await Promise.all([b, c].map((u) => waitForPeers(u.page, 1)));
    const d = await suite.newUser({ userId: 'M-DAN01' });
    await joinRoom(d.page, code);
    await Promise.all([b, c, d].map((u) => waitForPeers(u.page, 2)));
    await waitForTexts(d.page, written.length);
    assert.deepEqual(await texts(d.page), written);
    const fromA = await d.page.$$eval('#chat-history .chat-message.received', (entries) => entries
      .filter((e) => e.dataset.from === 'M-ALI01').map((e) => [e.dataset.identity, e.querySelector('small').textContent]));
    assert.equal(fromA.length, 11);
    for (const [identity, label] of fromA) {
      // D never met A, so nothing tells it A's key: relayed, and not verified.
      assert.equal(identity, 'unverified');
      assert.match(label, /^M-ALI01 \(relayed by M-(BOB|CAR)01, not verified\)$/);
    }
    await d.context.close();
  });

  await t.test('a member who passes on altered texts: a reader who knows the author\'s key drops them', async () => {
    // C changes every text of A's it passes on; B passes nothing on this time.
    const passOn = (page, how) => page.evaluate((mode) => {
      const send = RTCDataChannel.prototype.send;
      RTCDataChannel.prototype.send = function sendAs(data) {
        if (typeof data !== 'string' || !data.includes('"history-messages"')) return send.call(this, data);
        if (mode === 'nothing') return undefined;
        return send.call(this, data.replace(/from A (\d+)/g, 'forged $1'));
      };
    }, how);
    await passOn(c.page, 'altered');
    await passOn(b.page, 'nothing');
    const aliceKey = await b.page.evaluate((id) => JSON.parse(localStorage.getItem('Moravel_keys'))[id], a.id);
    assert.ok(aliceKey, 'B kept the key A proved');
    const keys = JSON.stringify({ [a.id]: aliceKey });
    const e = await suite.newUser({ userId: 'M-EVE01', initScripts: [{ content: `localStorage.setItem('Moravel_keys', ${JSON.stringify(keys)})` }] });
    await joinRoom(e.page, code);
    await Promise.all([b, c, e].map((u) => waitForPeers(u.page, 2)));
    // A's first text goes on unaltered and checks; the others do not.
    const kept = written.filter(([author, text]) => author === b.id || text === 'hello from Alice');
    await waitForTexts(e.page, kept.length);
    // Whatever else arrives comes within the same batches; let the checks of A's texts finish.
    await e.page.waitForFunction(() => true, null, WAIT);
    assert.deepEqual(await texts(e.page), kept, 'the texts as their authors wrote them; none of A\'s altered ones');
    assert.equal(await e.page.$eval('#chat-history .chat-message.received', (x) => x.dataset.identity), 'verified');
    assert.equal(await e.page.$$eval('#chat-history .chat-message', (x) => x.filter((m) => m.textContent.includes('forged')).length), 0);
    await e.context.close();
    await Promise.all([b, c].map((u) => waitForPeers(u.page, 1)));
  });

  await t.test('after a reload the room\'s history comes back once, in order, above "Earlier"', async () => {
    await b.page.reload();
    await waitForStatus(b.page, 'Online.');
    const row = b.page.locator(`#recent-rooms .recent-room[data-code="${code}"]`);
    assert.match(await row.textContent(), /M-CAR01/);
    await row.locator('.rejoin').click();
    await b.page.waitForSelector('#connected-view:not(.hidden)', WAIT);
    await waitForPeers(b.page, 1);
    await b.page.waitForSelector('#chat-history .history-divider', WAIT);
    assert.deepEqual(await texts(b.page), written);
    assert.equal(await b.page.$eval('#chat-history .history-divider', (e) => e.textContent), 'Earlier');
  });

  await t.test('"Clear history" empties the room, and nothing comes back after a reload, from storage or from members', async () => {
    await b.page.click('#clear-history-btn');
    assert.equal(await b.page.$$eval('#chat-history .chat-message', (e) => e.length), 0);
    await b.page.reload();
    await waitForStatus(b.page, 'Online.');
    await b.page.click(`#recent-rooms .recent-room[data-code="${code}"] .rejoin`);
    await b.page.waitForSelector('#connected-view:not(.hidden)', WAIT);
    await waitForPeers(b.page, 1);
    await say(c.page, 'after the clearing');
    await waitForMessage(b.page, 'after the clearing');
    assert.deepEqual(await texts(b.page), [[c.id, 'after the clearing']]);
  });

  await t.test('a recent room is rejoined after the server restarted and forgot it', async () => {
    await c.context.close();
    await suite.server.stop();
    await suite.startServerAgain();
    await b.page.reload();
    await waitForStatus(b.page, 'Online.', { timeout: 60000 });
    await b.page.click(`#recent-rooms .recent-room[data-code="${code}"] .rejoin`);
    await b.page.waitForSelector('#connected-view:not(.hidden)', WAIT);
    assert.equal(await b.page.textContent('#active-room-id-text'), code);
    await b.page.click('#end-session-btn');
    await waitForStatus(b.page, 'Online.');
    await b.page.click(`#recent-rooms .recent-room[data-code="${code}"] .forget`);
    assert.equal(await b.page.$$eval('#recent-rooms .recent-room', (e) => e.length), 0);
  });
});
