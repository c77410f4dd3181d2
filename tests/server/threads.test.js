'use strict';
// The same signalling behaviour whether the server runs one event loop or several: with two or
// three loops, accepted connections go round robin, so the members of one room sit on different
// loops and polling requests arrive on connections that must move to their session's loop. The
// first member (WebSocket only, one connection) and the second (whose polling handshake is the
// next connection accepted) are on loops 0 and 1 for any count above one.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../support/server');
const { fourMembersScenario } = require('./scenarios');

for (const threads of [1, 2, 3]) {
  test(`${threads} loop(s): registration, a room across loops, ordered relays, invitations, peer-left, stop`, { timeout: 40000 }, async (t) => {
    const server = await startServer(['--threads', String(threads)]);
    t.after(() => server.stop());
    await fourMembersScenario(t, server.url);
    assert.match(server.stderr(), new RegExp(`event loops ${threads}\\b`));
    assert.equal(await server.stop(), 0);
  });
}
