'use strict';
// Acknowledgements, and rooms that outlive a restart of the server: rejoin-room, and a graceful
// stop that announces no departures.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../support/server');
const { connect, nextEvent, expectNoEvent, closeAll } = require('./helpers');

const HEARTBEAT = ['--ping-interval', '300', '--ping-timeout', '1000'];

/** Emits with a callback and resolves with the acknowledgement's argument. */
function ask(socket, event, ...args) {
  return new Promise((resolve, reject) => {
    socket.timeout(3000).emit(event, ...args, (err, answer) => (err ? reject(new Error(`no ack for ${event}`)) : resolve(answer)));
  });
}

test('acknowledgements: delivered, or the reason why not', { timeout: 20000 }, async (t) => {
  const server = await startServer(HEARTBEAT);
  t.after(() => server.stop());
  const [a, b, stranger] = await Promise.all([connect(server.url), connect(server.url, 'polling'), connect(server.url)]);
  t.after(() => closeAll([a, b, stranger]));

  assert.deepEqual(await ask(a, 'register-user', { userId: 'M-AAAAA' }), { ok: true });
  assert.deepEqual(await ask(b, 'register-user', { userId: 'M-BBBBB' }), { ok: true });
  // Without TURN flags, no relay credentials follow a registration.
  await expectNoEvent(a, 'ice-servers', 200);

  const created = await ask(a, 'create-room');
  assert.match(created.roomCode, /^[A-HJKMNP-Z2-9]{6}$/);
  assert.deepEqual(created, { ok: true, roomCode: created.roomCode });
  assert.deepEqual(await nextEvent(a, 'room-joined'), { roomCode: created.roomCode });
  const { roomCode } = created;
  assert.deepEqual(await ask(b, 'join-room', ` ${roomCode.toLowerCase()}`), { ok: true, roomCode });
  assert.deepEqual(await nextEvent(a, 'peer-joined'), { peerId: b.id, userId: 'M-BBBBB' });

  const cases = [
    [stranger, 'join-room', ['ZZZZZZ'], { ok: false, error: 'no-such-room' }],
    [stranger, 'join-room', ['null'], { ok: false, error: 'bad-request' }],
    [stranger, 'join-room', [42], { ok: false, error: 'bad-request' }],
    [stranger, 'send-invite', [{ targetUserId: 'M-BBBBB', roomCode }], { ok: false, error: 'not-registered' }],
    [a, 'send-invite', [{ targetUserId: 'M-NOBODY', roomCode }], { ok: false, error: 'offline' }],
    [a, 'add-friend-request', [{ targetUserId: 'M-NOBODY' }], { ok: false, error: 'offline' }],
    [a, 'add-friend-request', [{}], { ok: false, error: 'bad-request' }],
    [a, 'send-invite', [{ targetUserId: 'M-BBBBB', roomCode }], { ok: true }],
    [a, 'add-friend-request', [{ targetUserId: 'M-BBBBB' }], { ok: true }],
  ];
  for (const [socket, event, args, expected] of cases) {
    assert.deepEqual(await ask(socket, event, ...args), expected, `${event} ${JSON.stringify(args)}`);
  }
  // Only the delivered ones arrived.
  assert.deepEqual(await nextEvent(b, 'receive-invite'), { fromUserId: 'M-AAAAA', roomCode });
  assert.deepEqual(await nextEvent(b, 'friend-added-notify'), { newFriendId: 'M-AAAAA' });
  await expectNoEvent(b, 'receive-invite', 0);
  await expectNoEvent(stranger, 'room-joined', 0);
});

/** A member as the page keeps one: reconnects on its own, then registers and returns to its room. */
async function member(url, userId) {
  const socket = await connect(url, 'upgrade', { reconnection: true, reconnectionDelay: 100, reconnectionDelayMax: 200 });
  socket.userId = userId;
  socket.rejoined = [];
  socket.on('connect', async () => {
    await ask(socket, 'register-user', { userId });
    if (socket.roomCode) socket.rejoined.push(await ask(socket, 'rejoin-room', { roomCode: socket.roomCode }));
  });
  assert.deepEqual(await ask(socket, 'register-user', { userId }), { ok: true });
  return socket;
}

function waitFor(condition, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  return new Promise((resolve, reject) => {
    const poll = () => {
      if (condition()) resolve();
      else if (Date.now() > deadline) reject(new Error(`timed out waiting for ${what}`));
      else setTimeout(poll, 20);
    };
    poll();
  });
}

for (const signal of ['SIGTERM', 'SIGKILL']) {
  test(`a restart (${signal}) keeps the room: members rejoin under the same code`, { timeout: 30000 }, async (t) => {
    const first = await startServer(HEARTBEAT);
    const [a, b] = [await member(first.url, 'M-AAAAA'), await member(first.url, 'M-BBBBB')];
    t.after(() => closeAll([a, b]));
    const { roomCode } = await ask(a, 'create-room');
    await ask(b, 'join-room', roomCode);
    // Both hear of the full room before the restart, whichever loop each is served on.
    for (const s of [a, b]) await nextEvent(s, 'room-update', { where: (u) => u.members.length === 2 });
    a.roomCode = roomCode;
    b.roomCode = roomCode;
    a.received.length = 0;
    b.received.length = 0;

    // A graceful stop closes the connections without telling anyone that members left.
    const down = Promise.all([a, b].map((s) => new Promise((r) => s.once('disconnect', r))));
    if (signal === 'SIGTERM') {
      assert.equal(await first.stop(), 0);
    } else {
      first.process.kill('SIGKILL');
    }
    await down;
    for (const s of [a, b]) {
      assert.deepEqual(s.received.filter((e) => e.event === 'peer-left' || e.event === 'room-update'), [], signal);
    }

    const second = await startServer(HEARTBEAT, { port: first.port });
    t.after(() => second.stop());
    await waitFor(() => a.rejoined.length && b.rejoined.length, 'both rejoins');
    for (const s of [a, b]) assert.deepEqual(s.rejoined, [{ ok: true, roomCode }]);
    for (const s of [a, b]) {
      assert.deepEqual(await nextEvent(s, 'room-joined'), { roomCode });
      const update = await nextEvent(s, 'room-update', { where: (u) => u.members.length === 2 });
      assert.deepEqual(update.members.map((m) => m.userId).sort(), ['M-AAAAA', 'M-BBBBB']);
    }
    // Whoever came back second is announced to the first, with its identifier.
    const announced = [a, b].flatMap((s) => s.received.filter((e) => e.event === 'peer-joined').map((e) => [s, e.args[0]]));
    assert.equal(announced.length, 1);
    const [hearer, joined] = announced[0];
    const other = hearer === a ? b : a;
    assert.deepEqual(joined, { peerId: other.id, userId: other.userId });
    // The new room is the real thing: a plain join by its code works, an unknown code still fails.
    const c = await connect(second.url);
    t.after(() => c.close());
    assert.deepEqual(await ask(c, 'join-room', roomCode), { ok: true, roomCode });
    assert.deepEqual(await ask(c, 'join-room', 'ZZZZZZ'), { ok: false, error: 'no-such-room' });
  });
}
