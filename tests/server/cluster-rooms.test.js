'use strict';
// Room codes in a cluster: each new room's code is reserved in Redis, renewed by the instances
// that serve its members, and released once the room has emptied everywhere.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { startServer } = require('../support/server');
const { startRedis } = require('../support/redis');
const { connect, ask, nextEvent, closeAll } = require('./helpers');

function redisCli(redis, ...args) {
  return execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', String(redis.port), '--raw', ...args], { encoding: 'utf8' }).trim();
}

async function until(check, what, timeoutMs = 8000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`${what} within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a room code is reserved in Redis while the room lives on any instance, and released when it empties', { timeout: 60000 }, async (t) => {
  const redis = await startRedis();
  t.after(() => redis.stop());
  const servers = [];
  for (const id of ['rooms1', 'rooms2']) {
    const server = await startServer(['--redis', redis.url, '--instance-id', id, '--threads', '1']);
    t.after(() => server.stop());
    servers.push(server);
  }
  const [a, b] = [await connect(servers[0].url, 'websocket'), await connect(servers[1].url, 'websocket')];
  t.after(() => closeAll([a, b]));
  const key = (code) => `moravel:room:${code}`;

  const { roomCode } = await ask(a, 'create-room');
  assert.equal(redisCli(redis, 'GET', key(roomCode)), 'rooms1');
  const ttl = Number(redisCli(redis, 'PTTL', key(roomCode)));
  assert.ok(ttl > 0 && ttl <= 10000, `expires in ${ttl} ms`);
  await until(async () => (await ask(b, 'join-room', roomCode)).ok, 'the room known on the second instance');

  // The creator leaves once its instance knows of b: the instance still serving the room keeps
  // its code.
  await nextEvent(a, 'peer-joined');
  a.close();
  await nextEvent(b, 'room-update', { where: (u) => u.members.length === 1 });
  await until(() => redisCli(redis, 'GET', key(roomCode)) === 'rooms2', 'the second instance renewing the code');

  b.close();
  await until(() => redisCli(redis, 'EXISTS', key(roomCode)) === '0', 'the code released');
});
