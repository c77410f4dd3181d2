'use strict';
// Two members in homes behind NAT routers with no direct path between them, the signalling
// server and a coturn relay on the public side; each member's Chromium runs inside its own home.
// Through the relay the mesh forms and carries chat and a file; a cut of one home for longer
// than the ping timeout heals; without the relay the member list says the connection failed.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { browserSuite } = require('../support/browser-suite');
const { startServer } = require('../support/server');
const { startPageServer } = require('../support/page-server');
const { buildNatNetwork, launchBrowserAtHome, PUBLIC_ADDRESS } = require('../support/nat-network');
const { startCoturn } = require('../support/coturn');
const {
  ACCEPT_EVERY_OFFER, WAIT, waitForStatus, startRoom, joinRoom, waitForMemberStates, say, waitForMessage,
  waitForOpenPeers, saveDownload,
} = require('../support/room-steps');

// Short heartbeats, so that a cut outlasts the ping timeout in a few seconds.
const PING = ['--ping-interval', '1000', '--ping-timeout', '1000'];
// ICE gives up on a pair without answers after some 30 s; leave room for it.
const FAIL_WAIT = { timeout: 90000 };

let network;
let turn;
let tmp;

// The server, the pages and a browser in each home, between the network with its relay.
const suite = browserSuite({
  before: async () => {
    network = buildNatNetwork(2);
    turn = await startCoturn(PUBLIC_ADDRESS);
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-relay-'));
  },
  after: async () => {
    if (turn) await turn.stop();
    if (network) network.close();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  },
  host: PUBLIC_ADDRESS,
  serverArgs: () => ['--turn-url', turn.url, '--turn-secret-file', turn.secretFile, ...PING],
  browsers: 2,
  launch: (i) => launchBrowserAtHome(network.homes[i].pid),
});

/** One user in home `i`'s browser, on the page that `pageServer` serves for `server`. */
async function userAtHome(i, pageServer = suite.pages, server = suite.server) {
  try {
    return await suite.newUser({ browser: suite.browsers[i], pageUrl: pageServer.url, initScripts: [ACCEPT_EVERY_OFFER] });
  } catch (error) {
    // What the server last said, for a start that never comes online.
    const log = server.stderr().split('\n').slice(-20).join('\n');
    throw new Error(`${error.message}\nserver log:\n${log}`, { cause: error });
  }
}

async function sha256OfDownload(page) {
  const button = page.locator('#chat-history .chat-message.received button', { hasText: 'Download' }).first();
  await button.waitFor({ timeout: 60000 });
  return (await saveDownload(page, button)).sha256;
}

test('through a TURN relay between two NAT homes', { timeout: 300000 }, async (t) => {
  let a;
  let b;

  await t.test('the mesh forms through the relay, and the member lists say so', async () => {
    a = await userAtHome(0);
    b = await userAtHome(1);
    await joinRoom(b.page, await startRoom(a.page));
    await waitForMemberStates(a.page, a.id, [a.id, b.id], /^via relay$/);
    await waitForMemberStates(b.page, b.id, [a.id, b.id], /^via relay$/);
  });

  await t.test('chat and a file get through, the file byte for byte', async () => {
    await say(a.page, 'hello through the relay');
    await waitForMessage(b.page, 'hello through the relay');
    await say(b.page, 'and back');
    await waitForMessage(a.page, 'and back');
    const bytes = crypto.randomBytes(300 * 1024);
    const file = path.join(tmp, 'relayed.bin');
    fs.writeFileSync(file, bytes);
    await a.page.setInputFiles('#file-input', file);
    assert.equal(await sha256OfDownload(b.page), crypto.createHash('sha256').update(bytes).digest('hex'));
  });

  await t.test('a cut of one home longer than the ping timeout heals: room, lists, connection', async () => {
    network.cut(2);
    // The server has dropped b once a's list no longer holds b.
    await waitForMemberStates(a.page, a.id, [a.id], /./, WAIT);
    await waitForStatus(b.page, 'Offline \u2014 reconnecting...');
    network.restore(2);
    await waitForStatus(b.page, 'Online.', WAIT);
    await waitForMemberStates(a.page, a.id, [a.id, b.id], /^via relay$/, FAIL_WAIT);
    await waitForMemberStates(b.page, b.id, [a.id, b.id], /^via relay$/, FAIL_WAIT);
    // A row says "via relay" once ICE connects; the channels open a moment later.
    await Promise.all([a, b].map((u) => waitForOpenPeers(u.page, 1, FAIL_WAIT)));
    await say(b.page, 'back after the cut');
    await waitForMessage(a.page, 'back after the cut');
    await say(a.page, 'welcome back');
    await waitForMessage(b.page, 'welcome back');
  });

  await t.test('without the relay the member lists show the failure and its reason', async () => {
    const bare = await startServer([], { host: PUBLIC_ADDRESS });
    const barePages = await startPageServer({ serverUrl: bare.url, host: PUBLIC_ADDRESS });
    try {
      const c = await userAtHome(0, barePages, bare);
      const d = await userAtHome(1, barePages, bare);
      await joinRoom(d.page, await startRoom(c.page));
      const reason = /^failed: no direct path, and no relay server/;
      await waitForMemberStates(c.page, c.id, [c.id, d.id], reason, FAIL_WAIT);
      await waitForMemberStates(d.page, d.id, [c.id, d.id], reason, FAIL_WAIT);
      const notices = await c.page.$$eval('#chat-history .chat-notice', (es) => es.map((e) => e.textContent));
      assert.ok(notices.includes(`Cannot reach ${d.id}: no direct path, and no relay server`), notices.join(' | '));
      for (const u of [c, d]) await u.context.close();
    } finally {
      await barePages.close();
      await bare.stop();
    }
  });

  await t.test('no page raised an uncaught error', () => {
    for (const u of [a, b]) assert.deepEqual(u.errors.map(String), []);
  });
});
