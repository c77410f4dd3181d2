'use strict';
// The page from the keyboard and for assistive technology, in headless Chromium through the
// real signalling server: the focus ring, the invitation dialog as a modal dialog, Enter in the
// one-line fields, the message box's lines, names of the icon buttons and the live regions.
const test = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite } = require('../support/browser-suite');
const { connect, nextEvent, expectNoEvent } = require('../server/helpers');

const WAIT = { timeout: 20000 };
const PRIMARY = 'rgb(94, 92, 230)';

const suite = browserSuite();

/** A new user's page, online, with `friends` as its contacts. */
async function open(friends = []) {
  const { page, id } = await suite.newUser({ friends });
  page.id = id;
  return page;
}

/** Another user as a plain Socket.IO client of the real server. */
async function socketUser(t, userId) {
  const socket = await connect(suite.server.url);
  t.after(() => socket.close());
  socket.emit('register-user', { userId });
  return socket;
}

const activeId = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el ? el.id || el.className : null;
});

test('keyboard focus shows a ring; a mouse click shows none', { timeout: 60000 }, async (t) => {
  const page = await open();
  await page.keyboard.press('Tab');
  const ring = await page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return { id: document.activeElement.id, style: style.outlineStyle, width: style.outlineWidth, color: style.outlineColor };
  });
  assert.equal(ring.id, 'copy-my-id-btn');
  assert.deepEqual({ style: ring.style, width: ring.width, color: ring.color }, { style: 'solid', width: '2px', color: PRIMARY });
  await page.mouse.click(...await page.$eval('#join-room-btn', (el) => {
    const r = el.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  }));
  assert.equal(await activeId(page), 'join-room-btn');
  assert.equal(await page.$eval('#join-room-btn', (el) => getComputedStyle(el).outlineStyle), 'none');
});

test('Enter adds the typed contact and joins by the typed code', { timeout: 60000 }, async (t) => {
  const page = await open();
  await page.click('#show-add-friend');
  await page.fill('#add-friend-input', 'm-enter1');
  await page.press('#add-friend-input', 'Enter');
  await page.waitForFunction(() => [...document.querySelectorAll('#friends-list .friend-item span')]
    .some((s) => s.textContent === 'M-ENTER1'), null, WAIT);
  assert.equal(await page.inputValue('#add-friend-input'), '');

  const host = await socketUser(t, 'M-HOST1');
  host.emit('create-room');
  const { roomCode } = await nextEvent(host, 'room-joined');
  await page.fill('#join-room-input', roomCode);
  await page.press('#join-room-input', 'Enter');
  await page.waitForSelector('#connected-view:not(.hidden)', WAIT);
  assert.equal(await page.textContent('#active-room-id-text'), roomCode);

  await page.click('#room-show-add-friend');
  await page.fill('#room-add-friend-input', 'M-ENTER2');
  await page.press('#room-add-friend-input', 'Enter');
  await page.waitForFunction(() => [...document.querySelectorAll('#room-friends-list .friend-item span')]
    .some((s) => s.textContent === 'M-ENTER2'), null, WAIT);
});

test('the invitation dialog is modal: focus inside, Tab kept in, Escape declines, focus returns', { timeout: 60000 }, async (t) => {
  const page = await open(['M-BEHIND']);
  const inviter = await socketUser(t, 'M-INVTR');
  inviter.emit('create-room');
  const { roomCode } = await nextEvent(inviter, 'room-joined');
  await nextEvent(inviter, 'room-update');

  await page.focus('#join-room-input');
  inviter.emit('send-invite', { targetUserId: page.id, roomCode });
  await page.waitForSelector('#invite-modal.active', WAIT);
  const dialog = await page.$eval('#invite-modal', (el) => ({
    role: el.getAttribute('role'), modal: el.getAttribute('aria-modal'),
    label: document.getElementById(el.getAttribute('aria-labelledby')).textContent,
  }));
  assert.deepEqual(dialog, { role: 'dialog', modal: 'true', label: 'Incoming Invite' });
  assert.equal(await activeId(page), 'accept-invite-btn');

  const visited = [];
  for (let i = 0; i < 5; i += 1) {
    await page.keyboard.press('Tab');
    visited.push(await activeId(page));
  }
  for (let i = 0; i < 3; i += 1) {
    await page.keyboard.press('Shift+Tab');
    visited.push(await activeId(page));
  }
  assert.deepEqual(visited, ['decline-invite-btn', 'accept-invite-btn', 'decline-invite-btn', 'accept-invite-btn',
    'decline-invite-btn', 'accept-invite-btn', 'decline-invite-btn', 'accept-invite-btn']);
  // What lies behind cannot be reached, not even by a click on its place.
  assert.equal(await page.$eval('.app-shell', (el) => el.inert), true);

  await page.keyboard.press('Escape');
  await page.waitForSelector('#invite-modal:not(.active)', { state: 'attached', ...WAIT });
  assert.equal(await activeId(page), 'join-room-input');
  assert.equal(await page.$eval('.app-shell', (el) => el.inert), false);
  // Declining sends nothing: the inviter's room never changes and the page stays on setup.
  await expectNoEvent(inviter, 'room-update', 500);
  assert.equal(await page.$eval('#setup-view', (el) => el.classList.contains('hidden')), false);
});

test('the message box: Shift+Enter makes a new line, Enter sends the lines', { timeout: 60000 }, async (t) => {
  const page = await open();
  await page.click('#create-room-btn');
  await page.waitForSelector('#connected-view:not(.hidden)', WAIT);
  await page.focus('#chat-input');
  await page.keyboard.type('first line');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('second line');
  assert.equal(await page.inputValue('#chat-input'), 'first line\nsecond line');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#chat-history .chat-message.sent', WAIT);
  assert.equal(await page.$eval('#chat-history .chat-message.sent', (e) => e.lastElementChild.textContent),
    'first line\nsecond line');
  assert.equal(await page.inputValue('#chat-input'), '');
});

test('every icon button is named by its tooltip; status line and history are live regions', { timeout: 60000 }, async (t) => {
  const page = await open(['M-NAMES']);
  await page.click('#create-room-btn');
  await page.waitForSelector('#room-friends-list .friend-item', WAIT);
  const buttons = await page.$$eval('button', (all) => all
    .filter((b) => b.textContent.trim() === '')
    .map((b) => ({ id: b.id || b.className, title: b.title, label: b.getAttribute('aria-label') })));
  assert.ok(buttons.length >= 7, JSON.stringify(buttons));
  for (const b of buttons) {
    assert.ok(b.title, `${b.id} has a tooltip`);
    assert.equal(b.label, b.title, b.id);
  }
  const regions = await page.evaluate(() => ['status-message', 'chat-history'].map((id) => {
    const el = document.getElementById(id);
    return [el.getAttribute('role'), el.getAttribute('aria-live')];
  }));
  assert.deepEqual(regions, [['status', 'polite'], ['log', 'polite']]);
});
