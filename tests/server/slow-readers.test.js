'use strict';
// Clients that stop reading while a room relays big messages to them: what waits for them all
// together is capped, the one holding the most goes first, and the others lose nothing.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startServer } = require('../support/server');
const { connect, ask, closeAll } = require('./helpers');

const OFFER_BYTES = 60000;

function residentMiB(pid) {
  return Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
}

/** Stops reading the client's WebSocket, as a client on a stalled link would. */
function stopReading(socket) {
  socket.io.engine.transport.ws._socket.pause();
  return () => socket.io.engine.transport.ws._socket.resume();
}

function countOffers(socket) {
  return socket.received.filter((e) => e.event === 'offer-received').length;
}

async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('past --write-queue-total the slowest reader is closed first; the others get everything', { timeout: 60000 }, async (t) => {
  // Each client may queue far more than the total, so only the total can bite.
  const server = await startServer(['--write-queue-total', '20000000', '--write-queue-limit', '100000000']);
  t.after(() => server.stop());
  const sockets = await Promise.all(Array.from({ length: 7 }, () => connect(server.url, 'websocket')));
  t.after(() => closeAll(sockets));
  const [owner, ...others] = sockets;
  const [senderA, senderB, honest, slowest, slow, slowish] = others;
  const { roomCode } = await ask(owner, 'create-room');
  for (const s of others) assert.equal((await ask(s, 'join-room', roomCode)).ok, true);
  const idle = residentMiB(server.process.pid);

  const resume = [slowest, slow, slowish].map(stopReading);
  const offer = { type: 'offer', sdp: 'x'.repeat(OFFER_BYTES) };
  // 21 MB for the slowest, 9 MB for the next, 4.5 MB for the last, and 3 MB for an honest
  // reader: within the senders' message rate, and without the cap 34.5 MB held in all.
  for (let i = 0; i < 350; i++) {
    senderA.emit('offer', { target: slowest.id, offer });
    if (i % 7 === 0) senderA.emit('offer', { target: honest.id, offer });
    if (i < 150) senderB.emit('offer', { target: slow.id, offer });
    if (i < 75) senderB.emit('offer', { target: slowish.id, offer });
  }
  const closedLine = (socket) => new RegExp(`connection closed sid=${socket.io.engine.id} reason=(.*)`);
  await waitFor(() => closedLine(slowest).test(server.stderr()), 20000, 'the slowest reader to be closed');
  assert.equal(closedLine(slowest).exec(server.stderr())[1], 'write queue total exceeded');
  await waitFor(() => countOffers(honest) === 50, 20000, 'the honest reader\'s offers');

  const resident = residentMiB(server.process.pid);
  assert.ok(resident < idle + 60, `the server holds ${resident.toFixed(0)} MiB (idle: ${idle.toFixed(0)})`);

  // The other slow readers were never closed, and once they read they get every message.
  resume.forEach((f) => f());
  await waitFor(() => countOffers(slow) === 150 && countOffers(slowish) === 75, 20000, 'the slow readers\' offers');
  for (const s of [slow, slowish, senderA, senderB, honest]) {
    assert.doesNotMatch(server.stderr(), closedLine(s));
    assert.ok(s.connected);
  }
});
