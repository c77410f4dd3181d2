'use strict';
// Room-code guessing and request floods against the real server's limits.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../support/server');
const { connect, closeAll, ask } = require('./helpers');

function randomCode() {
  const alphabet = 'ABCDEFGHJKMNPQRSTUVWXYZ23456789';
  let code = '';
  for (let i = 0; i < 6; i += 1) code += alphabet[Math.floor(Math.random() * alphabet.length)];
  return code;
}

/** Sends `join-room` until the connection ends or `attempts` are made; counts the answers. */
async function guessCodes(socket, attempts) {
  const answers = {};
  let ended = false;
  socket.once('disconnect', () => { ended = true; });
  for (let i = 0; i < attempts && !ended; i += 1) {
    let answer;
    try {
      answer = await ask(socket, 'join-room', randomCode());
    } catch {
      answer = { error: 'no answer' };
    }
    const key = answer.ok ? 'ok' : answer.error;
    answers[key] = (answers[key] ?? 0) + 1;
  }
  return { answers, ended };
}

test('100 join-room guesses from one connection are cut off; another connection still joins', { timeout: 30000 }, async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const [guesser, host, guest] = [await connect(server.url, 'websocket'), await connect(server.url, 'websocket'), await connect(server.url, 'websocket')];
  t.after(() => closeAll([guesser, host, guest]));

  const { answers, ended } = await guessCodes(guesser, 100);
  // The default 10 per 10 s lets the first guesses through to "no such room", then refuses.
  assert.equal(answers['no-such-room'], 10, JSON.stringify(answers));
  assert.ok(answers['rate-limited'] >= 10, JSON.stringify(answers));
  assert.equal(ended, true, 'a connection that keeps going over is closed');

  // The same address's legitimate join goes through.
  host.emit('create-room');
  const roomCode = await new Promise((resolve) => host.once('room-joined', ({ roomCode: c }) => resolve(c)));
  assert.deepEqual(await ask(guest, 'join-room', roomCode), { ok: true, roomCode });
});

test('join limit per address and request limit per connection follow their flags', { timeout: 30000 }, async (t) => {
  const server = await startServer(['--join-limit-per-address', '3/60', '--request-limit', '2/60']);
  t.after(() => server.stop());
  const sockets = [];
  for (let i = 0; i < 4; i += 1) sockets.push(await connect(server.url, 'websocket'));
  t.after(() => closeAll(sockets));
  const [a, b, c, d] = sockets;

  // Three guesses from one address, spread over connections, use up its bucket.
  for (const socket of [a, b, c]) {
    assert.deepEqual(await ask(socket, 'join-room', randomCode()), { ok: false, error: 'no-such-room' });
  }
  assert.deepEqual(await ask(d, 'join-room', randomCode()), { ok: false, error: 'rate-limited' });

  // Invitations and contact requests share one bucket per connection.
  assert.deepEqual(await ask(a, 'register-user', { userId: 'M-AAAAA' }), { ok: true });
  assert.deepEqual(await ask(b, 'register-user', { userId: 'M-BBBBB' }), { ok: true });
  assert.deepEqual(await ask(a, 'send-invite', { targetUserId: 'M-BBBBB', roomCode: null }), { ok: true });
  assert.deepEqual(await ask(a, 'add-friend-request', { targetUserId: 'M-BBBBB' }), { ok: true });
  assert.deepEqual(await ask(a, 'add-friend-request', { targetUserId: 'M-BBBBB' }), { ok: false, error: 'rate-limited' });
  assert.deepEqual(await ask(b, 'add-friend-request', { targetUserId: 'M-AAAAA' }), { ok: true });
});
