'use strict';
// Identity bindings in a cluster: kept in Redis, so that an identifier bound on one instance is
// held to its key on every other and after every instance restarted; and asked for without
// stopping the instance from serving everyone else while Redis has not answered.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../support/server');
const { startRedis } = require('../support/redis');
const { connect, nextEvent, ask, closeAll, disconnected } = require('./helpers');
const { makeIdentity, signedRegistration, register } = require('./identity-keys');

async function startInstances(t, redis, count, prefix) {
  const instances = [];
  for (let i = 1; i <= count; i++) {
    const server = await startServer(['--redis', redis.url, '--instance-id', `${prefix}${i}`, '--threads', '1']);
    t.after(() => server.stop());
    instances.push(server);
  }
  return instances;
}

async function clientOf(t, server) {
  const socket = await connect(server.url, 'websocket');
  t.after(() => closeAll([socket]));
  return socket;
}

test('a key bound on one instance holds on the others, and after every instance restarted', { timeout: 60000 }, async (t) => {
  const redis = await startRedis();
  t.after(() => redis.stop());
  const ownerKey = await makeIdentity();
  const thiefKey = await makeIdentity();
  const taken = { ok: false, error: 'identity-taken' };

  const [one, two] = await startInstances(t, redis, 2, 'bind');
  assert.deepEqual(await register(await clientOf(t, one), 'M-BOUND', ownerKey), { ok: true });
  const thief = await clientOf(t, two);
  assert.deepEqual(await register(thief, 'M-BOUND', thiefKey), taken);
  assert.deepEqual(await register(thief, 'M-BOUND'), taken, 'unsigned');
  assert.deepEqual(await register(await clientOf(t, two), 'M-BOUND', ownerKey), { ok: true });
  // Of two instances binding a fresh identifier at once, one key wins on both.
  const racers = [await clientOf(t, one), await clientOf(t, two)];
  const raced = await Promise.all([register(racers[0], 'M-RACED', ownerKey), register(racers[1], 'M-RACED', thiefKey)]);
  assert.deepEqual(raced.filter((a) => a.ok).length, 1, JSON.stringify(raced));
  const winner = raced[0].ok ? ownerKey : thiefKey;

  await Promise.all([one.stop(), two.stop()]);
  const [fresh] = await startInstances(t, redis, 1, 'again');
  assert.deepEqual(await register(await clientOf(t, fresh), 'M-BOUND', thiefKey), taken);
  assert.deepEqual(await register(await clientOf(t, fresh), 'M-RACED', winner === ownerKey ? thiefKey : ownerKey), taken);
  assert.deepEqual(await register(await clientOf(t, fresh), 'M-BOUND', ownerKey), { ok: true });
  assert.deepEqual(await register(await clientOf(t, fresh), 'M-RACED', winner), { ok: true });
});

test('while Redis does not answer, a registration waits without holding up relays; then it is refused as unavailable', { timeout: 60000 }, async (t) => {
  const redis = await startRedis();
  t.after(() => redis.stop());
  const [server] = await startInstances(t, redis, 1, 'wait');
  const [a, b, late] = [await clientOf(t, server), await clientOf(t, server), await clientOf(t, server)];
  assert.deepEqual(await register(a, 'M-WAITA'), { ok: true });
  const { roomCode } = await ask(a, 'create-room');
  assert.deepEqual(await ask(b, 'join-room', roomCode), { ok: true, roomCode });
  const { members } = await nextEvent(a, 'room-update', { where: (u) => u.members.length === 2 });
  const bPeer = members.find((m) => m.userId === null).peerId;
  const key = await makeIdentity();

  const signed = await signedRegistration('M-LATE1', key, { connectionId: late.id });
  const order = [];
  redis.pause();
  t.after(() => redis.resume());
  const registered = ask(late, 'register-user', signed).then((answer) => { order.push('ack'); return answer; });
  // The relay is sent well after the registration and still arrives before its answer.
  await new Promise((r) => setTimeout(r, 50));
  a.emit('offer', { target: bPeer, offer: { type: 'offer', sdp: 'v=0 while-waiting' } });
  await nextEvent(b, 'offer-received', { where: (o) => o.offer.sdp === 'v=0 while-waiting' });
  order.push('relay');
  assert.deepEqual(await registered, { ok: false, error: 'unavailable' });
  assert.deepEqual(order, ['relay', 'ack']);

  redis.resume();
  const again = await clientOf(t, server);
  let answer;
  for (let i = 0; i < 20; i++) {
    answer = await register(again, 'M-LATE1', key);
    if (answer.ok) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(answer, { ok: true });
});

test('ill-formed requests held behind a registration that waits for Redis count as offences when answered', { timeout: 30000 }, async (t) => {
  const redis = await startRedis();
  t.after(() => redis.stop());
  const [server] = await startInstances(t, redis, 1, 'offend');
  const offender = await clientOf(t, server);
  redis.pause();
  t.after(() => redis.resume());
  const registered = ask(offender, 'register-user', { userId: 'M-OFFEND' });
  // More than the offences a connection may commit in a minute.
  for (let i = 0; i < 25; i++) offender.emit('send-invite', { targetUserId: i });
  assert.deepEqual(await registered, { ok: false, error: 'unavailable' });
  await disconnected(offender, 3000);
  assert.match(server.stderr(), /repeated offences, last: ill-formed request/);
});
