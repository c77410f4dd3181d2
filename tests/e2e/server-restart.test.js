'use strict';
// Three members in a room while the signalling server is stopped and started again, once with
// SIGTERM and once with SIGKILL: chat between the peers goes on while the server is away, and
// afterwards the room, the member lists and the very same peer connections are there again.
const test = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite } = require('../support/browser-suite');
const {
  countPeerConnections, waitForStatus, startRoom, joinRoom, waitForMemberStates, say, waitForMessage,
  peerCounts,
} = require('../support/room-steps');

const OFFLINE = 'Offline \u2014 reconnecting...';
const DANGER = 'rgb(255, 59, 48)';
// The client retries at most 5000 ms apart; leave room for a few attempts.
const RECONNECT_WAIT = { timeout: 30000 };

const suite = browserSuite();
const newUser = () => suite.newUser({ initScripts: [countPeerConnections] });

test('a server restart mid-room: peers keep talking, the room and its connections come back', { timeout: 240000 }, async (t) => {
  let users;
  let code;
  let ids;
  let before;

  await t.test('room made: three members, each connected to the other two', async () => {
    users = [await newUser(), await newUser(), await newUser()];
    ids = users.map((u) => u.id);
    code = await startRoom(users[0].page);
    for (const u of users.slice(1)) await joinRoom(u.page, code);
    for (const u of users) await waitForMemberStates(u.page, u.id, ids, /^direct$/);
    before = await Promise.all(users.map((u) => peerCounts(u.page)));
    assert.deepEqual(before.map((c) => c.open), [2, 2, 2]);
  });

  for (const signal of ['SIGTERM', 'SIGKILL']) {
    await t.test(`${signal}: offline, chat goes on between the peers, then everything is back`, async () => {
      const child = suite.server.process;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill(signal);
      await exited;
      for (const u of users) {
        await waitForStatus(u.page, OFFLINE);
        assert.equal(await u.page.$eval('#status-dot', (dot) => getComputedStyle(dot).color), DANGER, 'the dot is not green');
      }
      await say(users[0].page, `while the server is away (${signal})`);
      for (const u of users.slice(1)) await waitForMessage(u.page, `while the server is away (${signal})`);

      await suite.startServerAgain();
      for (const u of users) await waitForStatus(u.page, 'Online.', RECONNECT_WAIT);
      for (const u of users) {
        // The member list comes from the new server's room: everyone is in it again.
        await waitForMemberStates(u.page, u.id, ids, /^direct$/, RECONNECT_WAIT);
        assert.equal(await u.page.textContent('#active-room-id-text'), code);
      }
      assert.deepEqual(await Promise.all(users.map((u) => peerCounts(u.page))), before,
        'the same connections: none closed, none made again');
      await say(users[2].page, `after the restart (${signal})`);
      for (const u of users.slice(0, 2)) await waitForMessage(u.page, `after the restart (${signal})`);
      const notices = await users[0].page.$$eval('#chat-history .chat-notice', (es) => es.map((e) => e.textContent));
      assert.ok(!notices.some((n) => / left$/.test(n)), `nobody is said to have left: ${notices.join(' | ')}`);
    });
  }

  await t.test('the room on the server takes a newcomer by its code', async () => {
    const late = await newUser();
    await joinRoom(late.page, code);
    await waitForMemberStates(late.page, late.id, [...ids, late.id], /^direct$/);
  });

  await t.test('no page raised an uncaught error', () => {
    for (const u of users) assert.deepEqual(u.errors.map(String), []);
  });
});
