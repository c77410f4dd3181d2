'use strict';
// A page of this release and one of the previous release in one room, through a restart of the
// signalling server: the current page's additions (its name in the session descriptions, its new
// connection id on the control channel, rejoining the room) cost the older peer nothing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite } = require('../support/browser-suite');
const {
  countPeerConnections, waitForStatus, startRoom, joinRoom, say, waitForMessage, peerCounts,
} = require('../support/room-steps');

const RECONNECT_WAIT = { timeout: 30000 };

const suite = browserSuite({ previousPage: true });

/** A user of the page that `pageServer` serves, its peer connections counted. */
function newUser(pageServer) {
  return suite.newUser({ pageUrl: pageServer.url, initScripts: [countPeerConnections] });
}

test('current and previous pages share a room and keep talking through a server restart', { timeout: 180000 }, async (t) => {
  const pairs = [];

  await t.test('both ways round: either page starts the room, the other joins, chat goes both ways', async () => {
    const { pages, previousPages } = suite;
    for (const [first, second] of [[pages, previousPages], [previousPages, pages]]) {
      const [a, b] = [await newUser(first), await newUser(second)];
      await joinRoom(b.page, await startRoom(a.page));
      await say(a.page, 'from the one who started');
      await waitForMessage(b.page, 'from the one who started');
      await say(b.page, 'from the one who joined');
      await waitForMessage(a.page, 'from the one who joined');
      pairs.push(first === pages ? { current: a, previous: b } : { current: b, previous: a });
    }
  });

  await t.test('a restart: the current page rejoins without a new connection; chat goes on', async () => {
    const before = await Promise.all(pairs.map(({ current }) => peerCounts(current.page)));
    await suite.server.stop();
    await suite.startServerAgain();
    for (const { current, previous } of pairs) {
      await waitForStatus(current.page, 'Online.', RECONNECT_WAIT);
      await waitForStatus(previous.page, 'Online.', RECONNECT_WAIT);
    }
    // The current page has asked for its room back, after waiting in vain for the older peer
    // to confirm its new connection id.
    for (const { current } of pairs) {
      await current.page.waitForFunction(() => document.querySelectorAll('#member-list .member-item').length === 1,
        null, RECONNECT_WAIT);
    }
    assert.deepEqual(await Promise.all(pairs.map(({ current }) => peerCounts(current.page))), before);
    for (const [i, { current, previous }] of pairs.entries()) {
      await say(previous.page, `old to new after the restart ${i}`);
      await waitForMessage(current.page, `old to new after the restart ${i}`);
      await say(current.page, `new to old after the restart ${i}`);
      await waitForMessage(previous.page, `new to old after the restart ${i}`);
    }
  });

  await t.test('no page raised an uncaught error', () => {
    for (const { current, previous } of pairs) {
      assert.deepEqual(current.errors.map(String), []);
      assert.deepEqual(previous.errors.map(String), []);
    }
  });
});
