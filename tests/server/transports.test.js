'use strict';
// The real server with the npm socket.io-client over each transport: handshake, events both
// ways, heartbeat, close.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../support/server');
const { connect, nextEvent, disconnected, closeAll } = require('./helpers');

const HEARTBEAT = ['--ping-interval', '300', '--ping-timeout', '1000'];

for (const mode of ['polling', 'websocket', 'upgrade']) {
  test(`${mode}: room, relay and heartbeat`, { timeout: 30000 }, async (t) => {
    const server = await startServer(HEARTBEAT);
    t.after(() => server.stop());
    const a = await connect(server.url, mode);
    const b = await connect(server.url, mode);
    t.after(() => closeAll([a, b]));

    assert.equal(a.io.engine.transport.name, mode === 'polling' ? 'polling' : 'websocket');

    a.emit('register-user', { userId: 'M-AAAAA' });
    a.emit('create-room');
    const { roomCode } = await nextEvent(a, 'room-joined');
    assert.match(roomCode, /^[A-HJKMNP-Z2-9]{6}$/);

    b.emit('register-user', { userId: 'M-BBBBB' });
    b.emit('join-room', roomCode.toLowerCase());
    assert.deepEqual(await nextEvent(b, 'room-joined'), { roomCode });
    const joined = await nextEvent(a, 'peer-joined');
    assert.equal(typeof joined.peerId, 'string');

    const offer = { type: 'offer', sdp: 'v=0\r\n'.repeat(200) };
    a.emit('offer', { target: joined.peerId, offer });
    const got = await nextEvent(b, 'offer-received');
    assert.deepEqual(got.offer, offer);

    // Several heartbeat rounds pass and both stay connected.
    await new Promise((r) => setTimeout(r, 1200));
    assert.ok(a.connected && b.connected);

    b.close();
    assert.equal((await nextEvent(a, "peer-left")).peerId, joined.peerId);
    assert.deepEqual(await nextEvent(a, 'room-update', { where: (u) => u.members.length === 1 }),
      { members: [{ userId: 'M-AAAAA', peerId: a.id }] });
  });
}

test('server stops cleanly on SIGTERM and its clients see the close', { timeout: 15000 }, async () => {
  const server = await startServer(HEARTBEAT);
  const a = await connect(server.url, 'polling');
  // Let the client's next long-poll reach the server, so the close packet has a way out.
  await new Promise((r) => setTimeout(r, 200));
  const gone = disconnected(a);
  const code = await server.stop();
  assert.equal(code, 0);
  assert.equal(await gone, 'transport close');
  a.close();
});
