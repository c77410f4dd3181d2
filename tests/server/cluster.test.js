'use strict';
// Three moravel-signal instances sharing their state through a real redis-server, behind the
// shipped HAProxy configuration: the signalling scenarios across instances, an instance killed
// mid-room, and a Redis restart.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startServer } = require('../support/server');
const { startRedis } = require('../support/redis');
const { startBalancer } = require('../support/balancer');
const { connect, nextEvent, ask, closeAll } = require('./helpers');
const { fourMembersScenario } = require('./scenarios');

// The balancer holds a client without cookies to its instance by source address, so each test
// client speaks from an address of its own on the loopback network.
function fromAddress(n) {
  return { agent: new http.Agent({ keepAlive: true, localAddress: `127.0.0.${n}` }) };
}

async function until(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function startCluster(t) {
  const redis = await startRedis();
  t.after(() => redis.stop());
  const instances = [];
  for (let i = 1; i <= 3; i++) {
    const server = await startServer(['--redis', redis.url, '--instance-id', `signal${i}`, '--threads', '1']);
    t.after(() => server.stop());
    instances.push(server);
  }
  const balancer = await startBalancer(instances.map((s) => s.port));
  t.after(() => balancer.stop());
  await until(async () => (await balancer.serversUp()).length === 3, 'all instances up');
  return { redis, instances, balancer };
}

// Connects from address n through the balancer; resolves with the socket and the instance
// (1 to 3) that the balancer gave it.
async function connectVia(cluster, n, mode = 'websocket') {
  const before = await cluster.balancer.sessionsPerServer();
  const socket = await connect(cluster.balancer.url, mode, fromAddress(n));
  const after = await cluster.balancer.sessionsPerServer();
  const server = Object.keys(after).find((name) => after[name] > before[name]);
  socket.instance = Number(server.replace('signal', ''));
  return socket;
}

// One client on each instance, from the first addresses that the balancer spreads that way.
async function onePerInstance(cluster, t, prefix) {
  const byInstance = new Map();
  const extra = [];
  t.after(() => closeAll([...byInstance.values(), ...extra]));
  for (let n = 10; byInstance.size < 3 && n < 60; n++) {
    const s = await connectVia(cluster, n);
    if (byInstance.has(s.instance)) { extra.push(s); continue; }
    s.address = n;
    byInstance.set(s.instance, s);
  }
  assert.equal(byInstance.size, 3, 'the balancer spreads addresses over the instances');
  const sockets = [1, 2, 3].map((i) => byInstance.get(i));
  for (const [i, s] of sockets.entries()) {
    s.userId = `${prefix}-${i}`;
    assert.deepEqual(await ask(s, 'register-user', { userId: s.userId }), { ok: true });
  }
  return sockets;
}

async function roomOf(sockets) {
  const [first, ...others] = sockets;
  const { roomCode } = await ask(first, 'create-room');
  for (const s of others) assert.deepEqual(await ask(s, 'join-room', roomCode), { ok: true, roomCode });
  const peers = new Map();
  for (const s of sockets) {
    const update = await nextEvent(s, 'room-update', { where: (u) => u.members.length === sockets.length });
    for (const m of update.members) peers.set(m.userId, m.peerId);
  }
  for (const s of sockets) s.peerId = peers.get(s.userId);
  return roomCode;
}

async function relays(from, to) {
  const sdp = `v=0 ${Math.random()}`;
  from.emit('offer', { target: to.peerId, offer: { type: 'offer', sdp } });
  const got = await nextEvent(to, 'offer-received', { where: (o) => o.offer.sdp === sdp });
  assert.equal(got.from, from.peerId);
}

test('the signalling scenario through the balancer, its members spread over the instances', { timeout: 60000 }, async (t) => {
  const cluster = await startCluster(t);
  const before = await cluster.balancer.sessionsPerServer();
  await fourMembersScenario(t, cluster.balancer.url, { optionsFor: (i) => fromAddress(20 + i), prefix: 'C' });
  const after = await cluster.balancer.sessionsPerServer();
  const used = Object.keys(after).filter((name) => after[name] > before[name]);
  assert.ok(used.length >= 2, `members on one instance only: ${JSON.stringify(after)}`);
});

test('one member per instance: rooms, invitations, contact notices and late registrations across instances', { timeout: 60000 }, async (t) => {
  const cluster = await startCluster(t);
  const [a, b, c] = await onePerInstance(cluster, t, 'X');
  const roomCode = await roomOf([a, b, c]);
  // peer-joined goes to the older members only, across instances.
  assert.equal((await nextEvent(a, 'peer-joined', { where: (p) => p.peerId === b.peerId })).userId, b.userId);
  assert.equal((await nextEvent(b, 'peer-joined', { where: (p) => p.peerId === c.peerId })).userId, c.userId);
  for (const [from, to] of [[a, b], [b, c], [c, a]]) await relays(from, to);

  assert.deepEqual(await ask(c, 'send-invite', { targetUserId: a.userId, roomCode }), { ok: true });
  assert.deepEqual(await nextEvent(a, 'receive-invite'), { fromUserId: c.userId, roomCode });
  assert.deepEqual(await ask(a, 'add-friend-request', { targetUserId: b.userId }), { ok: true });
  assert.deepEqual(await nextEvent(b, 'friend-added-notify'), { newFriendId: a.userId });

  // The latest registration of an identifier wins, wherever it was made.
  const newer = await connectVia(cluster, a.address + 100 > 254 ? 200 : a.address + 100);
  t.after(() => newer.close());
  assert.deepEqual(await ask(newer, 'register-user', { userId: b.userId }), { ok: true });
  await until(async () => {
    await ask(c, 'send-invite', { targetUserId: b.userId, roomCode });
    return newer.received.some((e) => e.event === 'receive-invite');
  }, 'the invitation reaching the newer registration');

  // A room code from another instance is known everywhere; an unknown one nowhere.
  assert.deepEqual(await ask(newer, 'join-room', 'ZZZZZZ'), { ok: false, error: 'no-such-room' });
  for (const s of [a, b, c]) assert.equal(s.connected, true);
});

test('an instance killed mid-room: its member is announced gone, comes back through another, and the room continues', { timeout: 60000 }, async (t) => {
  const cluster = await startCluster(t);
  const [a, b, c] = await onePerInstance(cluster, t, 'K');
  const roomCode = await roomOf([a, b, c]);
  const victim = cluster.instances[c.instance - 1];

  const killedAt = Date.now();
  victim.process.kill('SIGKILL');
  for (const s of [a, b]) {
    assert.deepEqual(await nextEvent(s, 'peer-left', { where: (p) => p.peerId === c.peerId, timeoutMs: 8000 }), { peerId: c.peerId });
  }
  const noticedMs = Date.now() - killedAt;
  assert.ok(noticedMs < 6000, `noticed after ${noticedMs} ms`);
  for (const s of [a, b]) {
    const update = await nextEvent(s, 'room-update', { where: (u) => u.members.length === 2 });
    assert.deepEqual(update.members.map((m) => m.userId).sort(), [a.userId, b.userId].sort());
  }

  // The page reconnects through the balancer and asks for its room back.
  await until(async () => (await cluster.balancer.serversUp()).length === 2, 'the balancer taking the instance out');
  const back = await connectVia(cluster, c.address);
  t.after(() => back.close());
  assert.notEqual(back.instance, c.instance);
  back.userId = c.userId;
  assert.deepEqual(await ask(back, 'register-user', { userId: c.userId }), { ok: true });
  assert.deepEqual(await ask(back, 'rejoin-room', { roomCode }), { ok: true, roomCode });
  for (const s of [a, b]) {
    await nextEvent(s, 'peer-joined', { where: (p) => p.userId === c.userId });
    await nextEvent(s, 'room-update', { where: (u) => u.members.length === 3 });
  }
  back.peerId = (await nextEvent(back, 'room-update', { where: (u) => u.members.length === 3 }))
    .members.find((m) => m.userId === c.userId).peerId;
  for (const [from, to] of [[a, back], [back, b]]) await relays(from, to);
  assert.match(cluster.instances[a.instance - 1].stderr(), /instance signal\d stopped beating/);
});

test('a Redis restart: every instance reconnects and says so; clients keep their connections and rooms', { timeout: 60000 }, async (t) => {
  const cluster = await startCluster(t);
  const [a, b, c] = await onePerInstance(cluster, t, 'R');
  const roomCode = await roomOf([a, b, c]);

  await cluster.redis.restart(500);
  await until(() => cluster.instances.every((s) => (s.stderr().match(/connection to .* is back/g) || []).length >= 2),
    'every instance saying that its Redis connections are back');
  for (const s of cluster.instances) assert.match(s.stderr(), /lost the connection/);
  // Give the instances a heartbeat to write themselves into Redis again.
  await new Promise((r) => setTimeout(r, 1500));
  for (const s of [a, b, c]) assert.equal(s.connected, true);
  for (const [from, to] of [[a, b], [b, c], [c, a]]) await relays(from, to);
  assert.deepEqual(await ask(a, 'send-invite', { targetUserId: c.userId, roomCode }), { ok: true });
  assert.deepEqual(await nextEvent(c, 'receive-invite'), { fromUserId: a.userId, roomCode });

  // Nobody was announced gone by the restart, and a newcomer joins the room as before.
  for (const s of [a, b, c]) assert.equal(s.received.some((e) => e.event === 'peer-left'), false);
  const late = await connectVia(cluster, 99);
  t.after(() => late.close());
  assert.deepEqual(await ask(late, 'join-room', roomCode), { ok: true, roomCode });
  for (const s of [a, b, c]) await nextEvent(s, 'room-update', { where: (u) => u.members.length === 4 });
});

test('with shorter heartbeats a killed instance is noticed sooner', { timeout: 30000 }, async (t) => {
  const redis = await startRedis();
  t.after(() => redis.stop());
  const flags = ['--redis', redis.url, '--threads', '1', '--heartbeat-interval', '200', '--heartbeat-lifetime', '500'];
  const [stays, dies] = [await startServer([...flags, '--instance-id', 'quick1']), await startServer([...flags, '--instance-id', 'quick2'])];
  t.after(() => Promise.all([stays.stop(), dies.stop()]));
  const [a, b] = [await connect(stays.url, 'websocket'), await connect(dies.url, 'websocket')];
  t.after(() => closeAll([a, b]));
  const { roomCode } = await ask(a, 'create-room');
  assert.deepEqual(await ask(b, 'join-room', roomCode), { ok: true, roomCode });
  const { peerId } = await nextEvent(a, 'peer-joined');

  const killedAt = Date.now();
  dies.process.kill('SIGKILL');
  await nextEvent(a, 'peer-left', { where: (p) => p.peerId === peerId, timeoutMs: 5000 });
  // The default heartbeat would take three seconds at least.
  const noticedMs = Date.now() - killedAt;
  assert.ok(noticedMs < 2000, `noticed after ${noticedMs} ms`);
});
