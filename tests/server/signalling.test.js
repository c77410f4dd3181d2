'use strict';
// Signalling scenarios against the real server with three and four socket.io-client peers.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../support/server');
const { connect, nextEvent, expectNoEvent, closeAll } = require('./helpers');
const { rawClient } = require('./raw');

const HEARTBEAT = ['--ping-interval', '300', '--ping-timeout', '1000'];

async function withServer(t, args = HEARTBEAT) {
  const server = await startServer(args);
  t.after(() => server.stop());
  return server;
}

/** Connects `n` clients registered as M-<letter>; the page registers on every connect. */
async function peers(t, server, names, mode = 'upgrade') {
  const sockets = [];
  for (const name of names) {
    const s = await connect(server.url, mode);
    s.userId = `M-${name}`;
    s.emit('register-user', { userId: s.userId });
    sockets.push(s);
  }
  t.after(() => closeAll(sockets));
  return sockets;
}

function userIds(update) {
  return update.members.map((m) => m.userId);
}

test('four members: peer-joined once per pair, to the older member; full room-updates', { timeout: 30000 }, async (t) => {
  const server = await withServer(t);
  const [a, b, c, d] = await peers(t, server, ['AAAAA', 'BBBBB', 'CCCCC', 'DDDDD']);
  const members = [a];

  a.emit('create-room');
  const { roomCode } = await nextEvent(a, 'room-joined');
  assert.deepEqual(userIds(await nextEvent(a, 'room-update')), ['M-AAAAA']);

  const peerIdOf = new Map();
  for (const joiner of [b, c, d]) {
    joiner.emit('join-room', ` ${roomCode.toLowerCase()} `);
    assert.deepEqual(await nextEvent(joiner, 'room-joined'), { roomCode });
    // Every existing member hears of the newcomer once, all with the same connection id.
    const ids = new Set();
    for (const m of members) ids.add((await nextEvent(m, 'peer-joined')).peerId);
    assert.equal(ids.size, 1);
    peerIdOf.set(joiner, [...ids][0]);
    members.push(joiner);
    // Everyone, the joiner included, gets the complete list in join order.
    const expected = members.map((m) => m.userId);
    for (const m of members) {
      assert.deepEqual(userIds(await nextEvent(m, 'room-update', { where: (u) => u.members.length === members.length })), expected);
    }
  }
  await expectNoEvent(d, 'peer-joined', 200);
  for (const m of members) await expectNoEvent(m, 'peer-joined', 0);

  // Relays carry the sender's connection id and keep per-sender order.
  const bId = peerIdOf.get(b);
  for (let i = 0; i < 20; i++) {
    d.emit('ice-candidate', { target: bId, candidate: { candidate: `c${i}`, sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'u' } });
  }
  const order = [];
  for (let i = 0; i < 20; i++) {
    const got = await nextEvent(b, 'ice-candidate-received');
    assert.equal(got.from, peerIdOf.get(d));
    order.push(got.candidate.candidate);
  }
  assert.deepEqual(order, Array.from({ length: 20 }, (_, i) => `c${i}`));
  b.emit('answer', { target: peerIdOf.get(d), answer: { type: 'answer', sdp: 'x' } });
  assert.deepEqual(await nextEvent(d, 'answer-received'), { from: bId, answer: { type: 'answer', sdp: 'x' } });

  // A departure: the others get peer-left and the shorter list.
  c.close();
  for (const m of [a, b, d]) {
    assert.equal((await nextEvent(m, 'peer-left')).peerId, peerIdOf.get(c));
    assert.deepEqual(userIds(await nextEvent(m, 'room-update', { where: (u) => u.members.length === 3 })),
      ['M-AAAAA', 'M-BBBBB', 'M-DDDDD']);
  }
});

test('a relay to a connection outside the room is not delivered', { timeout: 20000 }, async (t) => {
  const server = await withServer(t);
  const [a, b, x] = await peers(t, server, ['AAAAA', 'BBBBB', 'XXXXX']);
  a.emit('create-room');
  const { roomCode } = await nextEvent(a, 'room-joined');
  b.emit('join-room', roomCode);
  const bId = (await nextEvent(a, 'peer-joined')).peerId;
  x.emit('create-room');
  await nextEvent(x, 'room-joined');
  b.emit('create-room'); // b moves away: a hears peer-left
  assert.equal((await nextEvent(a, 'peer-left')).peerId, bId);
  await nextEvent(b, 'room-joined');

  a.emit('offer', { target: bId, offer: { type: 'offer', sdp: 'no' } });
  x.emit('offer', { target: bId, offer: { type: 'offer', sdp: 'no' } });
  await expectNoEvent(b, 'offer-received', 400);
});

test('invitations and contact notices follow the registered identifier, also after a reconnection', { timeout: 30000 }, async (t) => {
  const server = await withServer(t);
  const [a] = await peers(t, server, ['AAAAA']);
  // b reconnects on its own, re-registering on every connect as the page does.
  const b = await connect(server.url, 'upgrade', { reconnection: true, reconnectionDelay: 100, reconnectionDelayMax: 200 });
  t.after(() => b.close());
  let connects = 0;
  const register = () => { connects++; b.emit('register-user', { userId: 'M-BBBBB' }); };
  register();
  b.on('connect', register);
  // Old pages pass no callback, so registration goes unanswered; a room of its own, asked for
  // on the same connection, shows that the server has read it before a routes anything to b.
  const settled = async () => { b.emit('create-room'); await nextEvent(b, 'room-joined'); };
  await settled();

  a.emit('add-friend-request', { targetUserId: 'M-BBBBB' });
  assert.deepEqual(await nextEvent(b, 'friend-added-notify'), { newFriendId: 'M-AAAAA' });
  a.emit('send-invite', { targetUserId: 'M-BBBBB', roomCode: null });
  assert.deepEqual(await nextEvent(b, 'receive-invite'), { fromUserId: 'M-AAAAA', roomCode: null });

  const firstId = b.id;
  b.io.engine.close(); // the transport drops; the client comes back on a new connection
  await new Promise((resolve) => b.once('connect', resolve));
  assert.notEqual(b.id, firstId);
  assert.equal(connects, 2);
  await settled();

  a.emit('create-room');
  const { roomCode } = await nextEvent(a, 'room-joined');
  // The sender's identifier comes from its registration, never from the payload.
  a.emit('send-invite', { targetUserId: 'M-BBBBB', roomCode, fromUserId: 'M-EVIL' });
  assert.deepEqual(await nextEvent(b, 'receive-invite'), { fromUserId: 'M-AAAAA', roomCode });
  b.emit('join-room', roomCode);
  await nextEvent(b, 'room-joined');
  assert.deepEqual(userIds(await nextEvent(a, 'room-update', { where: (u) => u.members.length === 2 })), ['M-AAAAA', 'M-BBBBB']);

  // Unknown targets and unregistered senders get nothing and break nothing.
  const stranger = await connect(server.url, 'polling');
  t.after(() => stranger.close());
  stranger.emit('send-invite', { targetUserId: 'M-BBBBB', roomCode });
  a.emit('send-invite', { targetUserId: 'M-NOBODY', roomCode });
  await expectNoEvent(b, 'receive-invite', 300);
  assert.ok(a.connected && b.connected && stranger.connected);
});

test('events before register-user work, and a late registration updates the room', { timeout: 20000 }, async (t) => {
  const server = await withServer(t);
  const a = await connect(server.url, 'polling');
  t.after(() => a.close());
  a.emit('create-room');
  a.emit('register-user', { userId: 'M-AAAAA' });
  const { roomCode } = await nextEvent(a, 'room-joined');
  assert.match(roomCode, /^[A-Z2-9]{6}$/);
  assert.deepEqual(userIds(await nextEvent(a, 'room-update')), [null]);
  assert.deepEqual(userIds(await nextEvent(a, 'room-update')), ['M-AAAAA']);
  // Unknown codes, "null" among them, get no room.
  a.emit('join-room', 'null');
  a.emit('join-room', 'ZZZZZZ');
  await expectNoEvent(a, 'room-joined', 300);
});

test('a client that stops answering pings is dropped after interval + timeout', { timeout: 20000 }, async (t) => {
  const server = await withServer(t, ['--ping-interval', '400', '--ping-timeout', '300']);
  const [a] = await peers(t, server, ['AAAAA']);
  a.emit('create-room');
  const { roomCode } = await nextEvent(a, 'room-joined');
  const mute = await connect(server.url, 'websocket');
  t.after(() => mute.close());
  mute.emit('join-room', roomCode);
  await nextEvent(mute, 'room-joined');
  const muteId = (await nextEvent(a, 'peer-joined')).peerId;

  // Stop answering: the next ping goes unanswered.
  const engine = mute.io.engine;
  const sendPacket = engine.sendPacket.bind(engine);
  engine.sendPacket = (type, ...rest) => (type === 'pong' ? undefined : sendPacket(type, ...rest));
  const pingAt = await new Promise((resolve) => engine.once('ping', () => resolve(Date.now())));
  assert.equal((await nextEvent(a, 'peer-left', { timeoutMs: 3000 })).peerId, muteId);
  const waited = Date.now() - pingAt;
  assert.ok(waited >= 250 && waited < 800, `dropped ${waited} ms after the ping`);
  assert.deepEqual(userIds(await nextEvent(a, 'room-update', { where: (u) => u.members.length === 1 })), ['M-AAAAA']);
  assert.ok(a.connected);
});

test('malformed input closes or is ignored for the offender only', { timeout: 30000 }, async (t) => {
  const server = await withServer(t);
  const [a, b] = await peers(t, server, ['AAAAA', 'BBBBB']);
  a.emit('create-room');
  const { roomCode } = await nextEvent(a, 'room-joined');
  b.emit('join-room', roomCode);
  const bId = (await nextEvent(a, 'peer-joined')).peerId;

  // Protocol breaches close the offender's connection.
  const breaches = [
    ['Socket.IO unknown type', '49'],
    ['EVENT data not an array', '42{"a":1}'],
    ['EVENT with an empty array', '42[]'],
    ['bad ack id', '429007199254740993["create-room"]'],
    ['bytes with no binary packet', Buffer.from([1, 2, 3])],
    ['event for a namespace not joined', '42/custom,["create-room"]'],
    ['Engine.IO unknown type', '9'],
    ['Engine.IO ping from the client', '2'],
    ['second CONNECT', '40'],
  ];
  for (const [label, frame] of breaches) {
    const raw = await rawClient(server.url);
    await raw.send('42["join-room","' + roomCode + '"]');
    assert.equal((await nextEvent(a, 'peer-joined')).peerId, raw.sid, label);
    raw.send(frame);
    assert.ok(await raw.closed(3000), `${label}: connection not closed`);
    assert.equal((await nextEvent(a, 'peer-left')).peerId, raw.sid, label);
  }

  // Malformed signalling payloads are ignored and the connection goes on.
  const raw = await rawClient(server.url);
  t.after(() => raw.close());
  for (const frame of [
    '42["offer","just text"]',
    '42["offer",{"target":5,"offer":{}}]',
    '42["join-room",{"code":1}]',
    '42["register-user",{"userId":7}]',
    '42["send-invite",{"targetUserId":["M-AAAAA"]}]',
    '42["ice-candidate"]',
    '42["unheard-of",1,2,3]',
    // Text that is not JSON at all: the event is dropped, the connection stays.
    '42["offer",{"target":"x"',
    '42["offer",{target:1}]',
    '42["offer",{"target":"x","offer":{"sdp":"\\x"}}]',
    '42["create-room"]]',
  ]) raw.send(frame);
  raw.send('42["create-room"]');
  const answer = await raw.nextEvent('room-joined');
  assert.match(answer[1].roomCode, /^[A-Z2-9]{6}$/);
  assert.ok(!raw.isClosed());

  // The good clients never noticed.
  a.emit('offer', { target: bId, offer: { type: 'offer', sdp: 'still' } });
  assert.equal((await nextEvent(b, 'offer-received')).offer.sdp, 'still');
});

test('valid JSON is relayed byte for byte, lone surrogates included; malformed JSON keeps the connection', { timeout: 20000 }, async (t) => {
  const server = await withServer(t);
  const a = await rawClient(server.url);
  const b = await rawClient(server.url);
  t.after(() => { a.close(); b.close(); });
  a.send('42["create-room"]');
  const [, { roomCode }] = await a.nextEvent('room-joined');
  b.send(`42["join-room","${roomCode}"]`);
  await b.nextEvent('room-joined');

  // As JSON.stringify writes a string holding a lone surrogate, with spacing and key order kept.
  const offer = '{ "sdp" : "a\\ud800b\\u00e9\\n", "type":"offer","n":[1e2,-0.5] }';
  a.send(`42["offer",{"target":"${b.sid}","offer":${offer}}]`);
  const relayed = await b.nextFrame((f) => typeof f === 'string' && f.startsWith('42["offer-received"'));
  assert.equal(relayed, `42["offer-received",{"from":"${a.sid}","offer":${offer}}]`);
  assert.equal(JSON.parse(relayed.slice(2))[1].offer.sdp, 'a\ud800b\u00e9\n');

  // A malformed offer is dropped; the sender stays connected and in the room.
  a.send(`42["offer",{"target":"${b.sid}","offer":{"sdp":"a\\ud80"}}]`);
  a.send(`42["answer",{"target":"${b.sid}","answer":{"sdp":"after"}}]`);
  const after = await b.nextFrame((f) => typeof f === 'string' && f.startsWith('42["answer-received"'));
  assert.equal(after, `42["answer-received",{"from":"${a.sid}","answer":{"sdp":"after"}}]`);
  assert.ok(!b.frames.some((f) => typeof f === 'string' && f.includes('offer-received')));
  assert.ok(!b.frames.some((f) => typeof f === 'string' && f.includes('peer-left')));
  assert.ok(!a.isClosed());
});
