'use strict';
// Room changes made at nearly the same moment on different instances of a cluster: every member
// must hear of every other one (peer-joined / peer-left) and end with the same complete list.
// The clients speak to the instances directly, so that the requests race as the test sends them.
// Changes made while Redis is away must reach every member in the same way once it is back.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../support/server');
const { startRedis } = require('../support/redis');
const { connect, ask, closeAll } = require('./helpers');

const ROUNDS = 12;

async function startCluster(t, size) {
  const redis = await startRedis();
  t.after(() => redis.stop());
  const instances = [];
  for (let i = 1; i <= size; i++) {
    const server = await startServer(['--redis', redis.url, '--instance-id', `order${i}`, '--threads', '1']);
    t.after(() => server.stop());
    instances.push(server);
  }
  return { redis, instances };
}

// A registered client on instance `server`; its peer id is learnt from the first list it is in.
async function member(server, userId, opened) {
  const socket = await connect(server.url, 'websocket');
  opened.push(socket);
  socket.userId = userId;
  assert.deepEqual(await ask(socket, 'register-user', { userId }), { ok: true });
  return socket;
}

function eventsOf(socket, event) {
  return socket.received.filter((e) => e.event === event).map((e) => e.args[0]);
}

function lastListOf(socket) {
  const updates = eventsOf(socket, 'room-update');
  return updates.length ? updates[updates.length - 1].members.map((m) => m.userId).sort() : [];
}

// Waits until every socket's latest room-update lists exactly `userIds`, then a moment more for
// anything late; fails naming the members whose list stayed different.
async function settle(sockets, userIds, what, waitMs = 3000) {
  const expected = [...userIds].sort();
  const deadline = Date.now() + waitMs;
  const wrong = () => sockets.filter((s) => JSON.stringify(lastListOf(s)) !== JSON.stringify(expected));
  while (wrong().length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 25));
  await new Promise((r) => setTimeout(r, 150));
  const stale = wrong().map((s) => `${s.userId} has [${lastListOf(s)}]`);
  assert.deepEqual(stale, [], `${what}: every member ends with [${expected}]`);
}

function peerIdsOf(sockets) {
  const ids = new Map();
  for (const s of sockets) {
    for (const update of eventsOf(s, 'room-update')) {
      for (const m of update.members) ids.set(m.userId, m.peerId);
    }
  }
  return ids;
}

// Of any two members, exactly one is told of the other (the older one, which then calls).
function assertEachPairIntroducedOnce(sockets, what) {
  const ids = peerIdsOf(sockets);
  const introduced = (to, whom) => eventsOf(to, 'peer-joined').some((p) => p.peerId === ids.get(whom.userId));
  for (let i = 0; i < sockets.length; i++) {
    for (let j = i + 1; j < sockets.length; j++) {
      const [p, q] = [sockets[i], sockets[j]];
      const told = [introduced(p, q), introduced(q, p)];
      assert.equal(told.filter(Boolean).length, 1,
        `${what}: ${p.userId} told of ${q.userId}: ${told[0]}, ${q.userId} told of ${p.userId}: ${told[1]}`);
    }
  }
}

// Joins until the room's news has reached the socket's instance.
async function joinOnceKnown(socket, roomCode) {
  for (;;) {
    if ((await ask(socket, 'join-room', roomCode)).ok) return;
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('joins racing on different instances: each member hears of every other once and all end with one list', { timeout: 120000 }, async (t) => {
  const { instances } = await startCluster(t, 3);
  const opened = [];
  t.after(() => closeAll(opened));
  for (let round = 0; round < ROUNDS; round++) {
    const what = `round ${round}`;
    const creator = await member(instances[round % 3], `J${round}-0`, opened);
    const joiners = [];
    for (let i = 1; i <= 4; i++) joiners.push(await member(instances[(round + i) % 3], `J${round}-${i}`, opened));
    const { roomCode } = await ask(creator, 'create-room');
    // Every instance must know the room before the race, or a join would wait for it.
    const probe = await member(instances[(round + 1) % 3], `J${round}-probe`, opened);
    const probe2 = await member(instances[(round + 2) % 3], `J${round}-probe2`, opened);
    for (const p of [probe, probe2]) {
      for (;;) {
        if ((await ask(p, 'join-room', roomCode)).ok) break;
        await new Promise((r) => setTimeout(r, 20));
      }
      p.close();
    }
    await settle([creator], [creator.userId], `${what} before`);

    const answers = await Promise.all(joiners.map((s) => ask(s, 'join-room', roomCode)));
    for (const a of answers) assert.deepEqual(a, { ok: true, roomCode });
    const everyone = [creator, ...joiners];
    await settle(everyone, everyone.map((s) => s.userId), what);
    assertEachPairIntroducedOnce(everyone, what);
    closeAll(everyone);
  }
});

test('a leave racing a join on another instance: the newcomer hears of the leaver if it ever listed it', { timeout: 120000 }, async (t) => {
  const { instances } = await startCluster(t, 3);
  const opened = [];
  t.after(() => closeAll(opened));
  for (let round = 0; round < ROUNDS; round++) {
    const what = `round ${round}`;
    const [stays, leaves, joins] = [
      await member(instances[round % 3], `L${round}-stays`, opened),
      await member(instances[(round + 1) % 3], `L${round}-leaves`, opened),
      await member(instances[(round + 2) % 3], `L${round}-joins`, opened),
    ];
    const { roomCode } = await ask(stays, 'create-room');
    for (;;) {
      if ((await ask(leaves, 'join-room', roomCode)).ok) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    // The joiner's instance must know the room too, or the join would wait for it.
    const probe = await member(instances[(round + 2) % 3], `L${round}-probe`, opened);
    for (;;) {
      if ((await ask(probe, 'join-room', roomCode)).ok) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    probe.close();
    await settle([stays, leaves], [stays.userId, leaves.userId], `${what} before`);
    const leaverId = peerIdsOf([stays]).get(leaves.userId);

    // Leaving by making a room of its own is as immediate on the server as joining is.
    const [left, joined] = await Promise.all([ask(leaves, 'create-room'), ask(joins, 'join-room', roomCode)]);
    assert.equal(left.ok, true);
    assert.deepEqual(joined, { ok: true, roomCode });
    await settle([stays, joins], [stays.userId, joins.userId], what);
    assertEachPairIntroducedOnce([stays, joins], what);
    for (const s of [stays, joins]) {
      const listed = eventsOf(s, 'room-update').some((u) => u.members.some((m) => m.peerId === leaverId));
      const toldGone = eventsOf(s, 'peer-left').some((p) => p.peerId === leaverId);
      assert.equal(toldGone, listed, `${what}: ${s.userId} listed the leaver: ${listed}, told it left: ${toldGone}`);
    }
    closeAll([stays, leaves, joins]);
  }
});

test('a leave and a join while Redis restarts: once it is back, every member hears of both and all end with one list', { timeout: 60000 }, async (t) => {
  const { redis, instances } = await startCluster(t, 3);
  const opened = [];
  t.after(() => closeAll(opened));
  // The leaver shares its instance with a member that stays, the joiner shares its with another.
  const stays1 = await member(instances[0], 'R-stays1', opened);
  const leaves = await member(instances[0], 'R-leaves', opened);
  const stays2 = await member(instances[1], 'R-stays2', opened);
  const joins = await member(instances[1], 'R-joins', opened);
  const watcher = await member(instances[2], 'R-watcher', opened);
  const { roomCode } = await ask(stays1, 'create-room');
  for (const s of [leaves, stays2, watcher]) await joinOnceKnown(s, roomCode);
  const before = [stays1, leaves, stays2, watcher];
  await settle(before, before.map((s) => s.userId), 'before the restart');
  const leaverId = peerIdsOf([stays1]).get(leaves.userId);

  await redis.restart(300, async () => {
    // Every instance has seen Redis go before the changes are made.
    for (;;) {
      if (instances.every((s) => /lost the connection/.test(s.stderr()))) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    leaves.close();
    assert.deepEqual(await ask(joins, 'join-room', roomCode), { ok: true, roomCode });
    await new Promise((r) => setTimeout(r, 200));
  });

  const after = [stays1, stays2, watcher, joins];
  await settle(after, after.map((s) => s.userId), 'after the restart', 8000);
  assertEachPairIntroducedOnce(after, 'after the restart');
  for (const s of [stays1, stays2, watcher]) {
    const told = eventsOf(s, 'peer-left').filter((p) => p.peerId === leaverId).length;
    assert.equal(told, 1, `${s.userId} told ${told} times that the leaver left`);
  }
});
