'use strict';
// A page of this release and one of the previous release in one room, through a restart of the
// signalling server: the current page's additions (its name in the session descriptions, its new
// connection id on the control channel, rejoining the room) cost the older peer nothing.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startServer } = require('../support/server');
const { startPageServer } = require('../support/page-server');
const { launchBrowser } = require('../support/browser');
const { openClient } = require('../support/client-page');
const { root } = require('../support/paths');
const {
  countPeerConnections, waitForStatus, startRoom, joinRoom, say, waitForMessage, peerCounts,
} = require('../support/room-steps');

const RECONNECT_WAIT = { timeout: 30000 };

let server;
let pages;
let previousPages;
let browser;
const contexts = [];

test.before(async () => {
  server = await startServer();
  pages = await startPageServer({ serverUrl: server.url });
  previousPages = await startPageServer({
    serverUrl: server.url, pageDir: path.join(root, 'tests', 'fixtures', 'previous-page'),
  });
  browser = await launchBrowser();
});

test.after(async () => {
  for (const context of contexts) await context.close().catch(() => {});
  if (browser) await browser.close();
  if (previousPages) await previousPages.close();
  if (pages) await pages.close();
  if (server) await server.stop();
});

async function newUser(pageServer) {
  const user = await openClient(browser, pageServer.url, { initScripts: [countPeerConnections] });
  contexts.push(user.context);
  await waitForStatus(user.page, 'Online.');
  return user;
}

test('current and previous pages share a room and keep talking through a server restart', { timeout: 180000 }, async (t) => {
  const pairs = [];

  await t.test('both ways round: either page starts the room, the other joins, chat goes both ways', async () => {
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
    const { port } = server;
    await server.stop();
    server = await startServer([], { port });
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
