'use strict';
// Every connection ends: a client that stops reading loses its connection, long-polling or
// WebSocket, within --unread-timeout, and the kernel keeps nothing of it for the client either.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const { startServer } = require('../support/server');
const { connect, ask, closeAll } = require('./helpers');
const { pollingSession } = require('./http');

const OFFER = { type: 'offer', sdp: 'x'.repeat(60000) };

/** Whether the kernel still holds a TCP socket from the server's port to the client's. */
function serverHolds(serverPort, clientPort) {
  const hex = (port) => port.toString(16).toUpperCase().padStart(4, '0');
  return ['/proc/net/tcp', '/proc/net/tcp6'].some((file) => fs.readFileSync(file, 'utf8').split('\n').slice(1)
    .some((line) => {
      const [, local, remote] = line.trim().split(/\s+/);
      return local?.endsWith(`:${hex(serverPort)}`) && remote?.endsWith(`:${hex(clientPort)}`);
    }));
}

async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** A room with a sender in it; `join` puts the victim in. */
async function roomWithSender(server, t) {
  const [owner, sender] = await Promise.all([connect(server.url, 'websocket'), connect(server.url, 'websocket')]);
  t.after(() => closeAll([owner, sender]));
  const { roomCode } = await ask(owner, 'create-room');
  assert.equal((await ask(sender, 'join-room', roomCode)).ok, true);
  return { sender, roomCode };
}

// The heartbeat and the write queue would end these clients only much later, so only the
// unread bytes can.
const FLAGS = ['--unread-timeout', '2000', '--ping-interval', '60000', '--ping-timeout', '60000',
  '--write-queue-limit', '100000000'];
const BOUND_MS = 12000;

test('a WebSocket client that stops reading is ended within --unread-timeout', { timeout: 40000 }, async (t) => {
  const server = await startServer(FLAGS);
  t.after(() => server.stop());
  const { sender, roomCode } = await roomWithSender(server, t);
  const victim = await connect(server.url, 'websocket');
  t.after(() => victim.close());
  assert.equal((await ask(victim, 'join-room', roomCode)).ok, true);
  const tcp = victim.io.engine.transport.ws._socket;
  tcp.pause();

  // 18 MB: far past what the two kernels buffer for a reader that never read.
  for (let i = 0; i < 300; i++) sender.emit('offer', { target: victim.id, offer: OFFER });
  const started = Date.now();
  await waitFor(() => !serverHolds(server.port, tcp.localPort), BOUND_MS, 'the server to end the unread WebSocket');
  t.diagnostic(`ended ${Date.now() - started} ms after the flood began`);
  assert.ok(sender.connected);
});

test('a long-poll whose answer is never read ends within --unread-timeout', { timeout: 40000 }, async (t) => {
  const server = await startServer(FLAGS);
  t.after(() => server.stop());
  const { sender, roomCode } = await roomWithSender(server, t);
  const victim = await pollingSession(server.url);
  await victim.post('40');
  const connected = await victim.get();
  const peerId = JSON.parse(/40(\{.*\})/.exec(connected.body)[1]).sid;
  await victim.post(`42${JSON.stringify(['join-room', roomCode])}`);

  // A megabyte waits for the victim (the sender's next answer comes after its offers), then
  // goes out as one poll's answer on a connection that never reads it.
  for (let i = 0; i < 100; i++) sender.emit('offer', { target: peerId, offer: OFFER });
  await ask(sender, 'register-user', { userId: 'M-SENDR' });
  const tcp = net.connect({ port: server.port, host: '127.0.0.1' });
  t.after(() => tcp.destroy());
  tcp.pause();
  await new Promise((resolve) => tcp.once('connect', resolve));
  const { pathname, search } = new URL(victim.url);
  tcp.write(`GET ${pathname}${search} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
  const started = Date.now();
  await waitFor(() => !serverHolds(server.port, tcp.localPort), BOUND_MS, 'the server to end the unread long-poll');
  t.diagnostic(`ended ${Date.now() - started} ms after the answers began`);
});
