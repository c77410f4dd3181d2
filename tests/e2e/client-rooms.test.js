'use strict';
// Several users in headless Chromium, each with its own storage, through the real signalling
// server: identity, contacts, rooms, invitations, leaving, and the server going away mid-session.
const test = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite } = require('../support/browser-suite');
const { statusTexts } = require('../support/client-page');
const { startRoom, waitForStatus } = require('../support/room-steps');

const WAIT = { timeout: 20000 };
// A lost server is retried at most 5000 ms apart; leave room for a few attempts.
const RECONNECT_WAIT = { timeout: 30000 };
const SUCCESS = 'rgb(52, 199, 89)';
const PRIMARY = 'rgb(94, 92, 230)';

const suite = browserSuite();
const { newUser } = suite;

/** `from` is not a contact and not in the room: its notice asks first, and the user accepts. */
async function acceptRequest(page, from) {
  await waitForStatus(page, `${from} wants to add you`);
  await waitForList(page, 'contact-requests', [from]);
  await page.click('#contact-requests .accept');
  await waitForList(page, 'contact-requests', []);
}

function listTexts(page, listId) {
  return page.$$eval(`#${listId} > *`, (rows) => rows.map((r) =>
    (r.classList.contains('friend-item') ? r.firstElementChild.textContent : r.textContent)));
}

async function waitForList(page, listId, expected) {
  await page.waitForFunction(([id, want]) => {
    const rows = [...document.getElementById(id).children].map((r) =>
      (r.classList.contains('friend-item') ? r.firstElementChild.textContent : r.textContent));
    return JSON.stringify(rows) === JSON.stringify(want);
  }, [listId, expected], WAIT).catch(async () => {
    assert.deepEqual(await listTexts(page, listId), expected, `#${listId}`);
  });
}

async function addContact(page, id) {
  if (await page.isHidden('#add-friend-box')) await page.click('#show-add-friend');
  await page.fill('#add-friend-input', id);
  await page.click('#add-friend-btn');
}

async function inviteFromRoom(page, id) {
  const row = page.locator('#room-friends-list .friend-item', { hasText: id });
  await row.locator('.invite').click();
}

async function waitForInvite(page, fromId) {
  await page.waitForFunction((f) => document.getElementById('invite-modal').classList.contains('active') &&
    document.getElementById('inviter-id-text').textContent === f, fromId, WAIT);
}

/** The member rows as [identifier, dot colour]. */
// Each member row as [identifier, dot colour]. The list is drawn again as members' connections
// settle, so the rows are read in one go once every dot has its colour.
async function members(page) {
  const rows = await page.waitForFunction(() => {
    const read = [...document.querySelectorAll('#member-list .member-item')].map((r) =>
      [r.firstElementChild.textContent.trim(), getComputedStyle(r.querySelector('.fa-circle')).color]);
    return read.every(([, colour]) => colour !== '') && read;
  }, null, WAIT);
  return rows.jsonValue();
}

async function waitForMembers(page, ids) {
  await page.waitForFunction((want) => {
    const got = [...document.querySelectorAll('#member-list .member-item')].map((r) => r.firstElementChild.textContent.trim());
    return JSON.stringify([...got].sort()) === JSON.stringify([...want].sort());
  }, ids, WAIT);
}

test('identity, contacts, rooms, invitations, leaving and a server restart', { timeout: 240000 }, async (t) => {
  let a;
  let b;
  let c;
  let roomA;

  await t.test('first start makes an identifier and keeps it across a reload', async () => {
    a = await newUser();
    assert.match(a.id, /^M-[0-9A-Z]{0,5}$/);
    assert.equal(await a.page.evaluate(() => localStorage.getItem('Moravel_user_id')), a.id);
    assert.deepEqual(await listTexts(a.page, 'friends-list'), ['No contacts.']);
    await a.page.reload();
    await waitForStatus(a.page, 'Online.');
    assert.equal(await a.page.textContent('#my-user-id-text'), a.id);
  });

  await t.test('a added as contact: the other side is asked, and lists a once it accepts', async () => {
    b = await newUser();
    c = await newUser();
    assert.notEqual(a.id, b.id);
    await addContact(a.page, b.id.toLowerCase());
    await waitForStatus(a.page, 'Contact Saved & Notified');
    await acceptRequest(b.page, a.id);
    await waitForList(b.page, 'friends-list', [a.id]);
    await waitForList(b.page, 'room-friends-list', [a.id]);
    assert.equal(await b.page.textContent('#friends-list .contact-origin'), 'added you');
    await addContact(a.page, c.id);
    await acceptRequest(c.page, a.id);
    await addContact(c.page, b.id);
    await acceptRequest(b.page, c.id);
    await waitForList(a.page, 'friends-list', [b.id, c.id]);
  });

  await t.test('room started: a sees its code and itself as the only member, dot green', async () => {
    roomA = await startRoom(a.page);
    assert.ok(roomA && roomA !== '...', `room code ${roomA}`);
    await waitForMembers(a.page, [a.id]);
    assert.deepEqual(await members(a.page), [[a.id, SUCCESS]]);
    await waitForList(a.page, 'room-friends-list', [b.id, c.id]);
  });

  await t.test('a later invitation replaces the open dialog; Accept joins its room with both listed', async () => {
    const roomC = await startRoom(c.page);
    assert.notEqual(roomC, roomA);
    await inviteFromRoom(c.page, b.id);
    await waitForInvite(b.page, c.id);
    assert.ok(await b.page.isVisible('#invite-modal'));
    assert.equal(await b.page.getAttribute('#invite-modal', 'data-room'), roomC);

    await inviteFromRoom(a.page, b.id);
    await waitForStatus(a.page, `Invite sent to ${b.id}`);
    await waitForInvite(b.page, a.id);
    assert.equal(await b.page.getAttribute('#invite-modal', 'data-room'), roomA);
    await b.page.click('#accept-invite-btn');
    assert.ok(await b.page.isHidden('#invite-modal'));
    await b.page.waitForSelector('#connected-view:not(.hidden)', WAIT);
    assert.equal(await b.page.textContent('#active-room-id-text'), roomA);

    await waitForMembers(a.page, [a.id, b.id]);
    await waitForMembers(b.page, [a.id, b.id]);
    for (const [user, other] of [[a, b], [b, a]]) {
      const rows = new Map(await members(user.page));
      assert.equal(rows.get(user.id), SUCCESS, 'own dot');
      assert.equal(rows.get(other.id), PRIMARY, "other member's dot");
    }
    await waitForList(a.page, 'room-friends-list', [c.id]);
    await waitForList(b.page, 'room-friends-list', [c.id]);
    await waitForList(a.page, 'friends-list', [b.id, c.id]);
  });

  await t.test('Decline closes the dialog and joins nothing', async () => {
    await inviteFromRoom(c.page, b.id);
    await waitForInvite(b.page, c.id);
    await b.page.click('#decline-invite-btn');
    assert.ok(await b.page.isHidden('#invite-modal'));
    assert.equal(await b.page.textContent('#active-room-id-text'), roomA);
    await waitForMembers(c.page, [c.id]);
  });

  await t.test('"Leave Session" brings back the setup screen with the same identity and contacts', async () => {
    await b.page.click('#end-session-btn');
    await waitForStatus(b.page, 'Online.');
    const texts = await statusTexts(b.page);
    const connecting = texts.indexOf('Connecting...');
    assert.ok(connecting >= 0 && texts.indexOf('Online.', connecting) > connecting, texts.join(' | '));
    assert.ok(await b.page.isVisible('#setup-view'));
    assert.ok(await b.page.isHidden('#connected-view'));
    assert.equal(await b.page.textContent('#my-user-id-text'), b.id);
    assert.deepEqual(await listTexts(b.page, 'friends-list'), [a.id, c.id]);
    await waitForMembers(a.page, [a.id]);
  });

  await t.test('the server restarts mid-session: clients come back online and are reachable again', async () => {
    const users = [a, b, c];
    const seen = await Promise.all(users.map((u) => statusTexts(u.page).then((texts) => texts.length)));
    await suite.server.stop();
    await suite.startServerAgain();
    for (const [i, user] of users.entries()) {
      await user.page.waitForFunction((n) => window.__statusTexts.slice(n).includes('Online.'), seen[i],
        RECONNECT_WAIT);
    }
    assert.ok(await a.page.isVisible('#connected-view'), 'the room screen stays');
    assert.equal(await a.page.textContent('#active-room-id-text'), roomA);
    // The new server knows nobody: only a fresh registration lets it route this invitation to b.
    await inviteFromRoom(a.page, b.id);
    await waitForInvite(b.page, a.id);
    assert.equal(await b.page.getAttribute('#invite-modal', 'data-room'), roomA);
  });

  await t.test('a click before the connection is up is refused and never replayed', async () => {
    // Presses "Start New Session" in the same task as start-up, before any answer can arrive.
    const quick = await suite.open({
      initScripts: [() => window.addEventListener('DOMContentLoaded', () => {
        window.__connectedAtClick = moravelPage.socket().connected;
        document.getElementById('create-room-btn').click();
      })],
    });
    await waitForStatus(quick.page, 'Online.');
    assert.equal(await quick.page.evaluate(() => window.__connectedAtClick), false);
    const texts = await statusTexts(quick.page);
    assert.ok(texts.includes('Offline \u2014 cannot start a session now'), texts.join(' | '));
    // Long enough for a queued "create-room" to have come back as a room.
    await quick.page.waitForTimeout(1000);
    assert.ok(await quick.page.isVisible('#setup-view'), 'no room from a replayed click');
    assert.deepEqual(quick.errors, []);

    // A handler that fails must cost neither the connection nor later events: with the room
    // code's slot removed, "room-joined" throws; the "room-update" after it must still be drawn.
    const sid = await quick.page.evaluate(() => {
      document.getElementById('active-room-id-text').remove();
      document.getElementById('member-list').replaceChildren();
      return moravelPage.socket().id;
    });
    await quick.page.click('#create-room-btn');
    // The room screen stays hidden: showing it was the failed handler's work.
    await quick.page.waitForSelector('#member-list .member-item', { ...WAIT, state: 'attached' });
    assert.deepEqual(await quick.page.evaluate(() => [moravelPage.socket().connected, moravelPage.socket().id]), [true, sid]);
  });

  await t.test('no page raised an uncaught error', () => {
    for (const user of [a, b, c]) assert.deepEqual(user.errors.map(String), []);
  });
});
