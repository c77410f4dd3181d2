'use strict';
// Signalling scenarios shared by the suites that run them against differently built services
// (one or several event loops, a cluster of instances behind a balancer).
const assert = require('node:assert/strict');
const { connect, nextEvent, ask, closeAll } = require('./helpers');

const MODES = ['websocket', 'polling', 'upgrade', 'websocket'];
const NAMES = ['AAAAA', 'BBBBB', 'CCCCC', 'DDDDD'];

/**
 * Four members (one per transport mode) register, share a room, send each other bursts of
 * offers that must arrive whole and in order, answer, invite, and see one of them leave.
 * `optionsFor(i)` adds client options for the i-th member (e.g. its own source address).
 */
async function fourMembersScenario(t, url, { optionsFor = () => ({}), prefix = 'T' } = {}) {
  const sockets = [];
  t.after(() => closeAll(sockets));
  for (const [i, mode] of MODES.entries()) {
    const s = await connect(url, mode, optionsFor(i));
    s.userId = `${prefix}-${NAMES[i]}`;
    sockets.push(s);
    assert.deepEqual(await ask(s, 'register-user', { userId: s.userId }), { ok: true });
  }
  const [a, b, c, d] = sockets;

  const created = await ask(a, 'create-room');
  assert.equal(created.ok, true);
  const { roomCode } = created;
  for (const s of [b, c, d]) {
    assert.deepEqual(await ask(s, 'join-room', roomCode), { ok: true, roomCode });
  }
  // Everyone ends up with the full list in join order, and learns each other's peer ids.
  const peerOf = new Map();
  for (const s of sockets) {
    const update = await nextEvent(s, 'room-update', { where: (u) => u.members.length === 4 });
    assert.deepEqual(update.members.map((m) => m.userId), sockets.map((x) => x.userId));
    for (const m of update.members) peerOf.set(m.userId, m.peerId);
  }
  const peer = (s) => peerOf.get(s.userId);
  for (const s of [b, c, d]) {
    assert.equal((await nextEvent(a, 'peer-joined', { where: (p) => p.peerId === peer(s) })).userId, s.userId);
  }

  // A burst of offers from each member to each other one arrives whole and in order.
  const COUNT = 25;
  const arrivals = [];
  for (const from of sockets) {
    for (const to of sockets) {
      if (from === to) continue;
      const got = [];
      arrivals.push(new Promise((resolve) => {
        const listener = (event, payload) => {
          if (event !== 'offer-received' || payload.from !== peer(from)) return;
          got.push(payload.offer.seq);
          if (got.length === COUNT) { to.offAny(listener); resolve(got); }
        };
        to.onAny(listener);
      }));
      for (let seq = 0; seq < COUNT; seq++) {
        from.emit('offer', { target: peer(to), offer: { type: 'offer', sdp: `v=0 ${seq}`, seq } });
      }
    }
  }
  const sequences = await Promise.all(arrivals);
  for (const got of sequences) assert.deepEqual(got, [...Array(COUNT).keys()]);

  // An answer comes back to the offerer with its own field and the answerer's id.
  d.emit('answer', { target: peer(b), answer: { type: 'answer', sdp: 'ok' } });
  assert.deepEqual(await nextEvent(b, 'answer-received'), { from: peer(d), answer: { type: 'answer', sdp: 'ok' } });

  // Invitations find the registered identifier wherever its connection lives.
  assert.deepEqual(await ask(b, 'send-invite', { targetUserId: d.userId, roomCode }), { ok: true });
  assert.deepEqual(await nextEvent(d, 'receive-invite'), { fromUserId: b.userId, roomCode });
  assert.deepEqual(await ask(c, 'send-invite', { targetUserId: `${prefix}-NOBODY`, roomCode }), { ok: false, error: 'offline' });

  // A member that goes is announced to the others, whatever their loop.
  c.close();
  for (const s of [a, b, d]) {
    assert.deepEqual(await nextEvent(s, 'peer-left', { where: (p) => p.peerId === peer(c) }), { peerId: peer(c) });
  }
}

module.exports = { fourMembersScenario };
