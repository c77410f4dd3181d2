'use strict';
// Socket.IO behaviour of the real server: namespaces, auth, events with and without acks,
// binary events and acks, DISCONNECT; with socket.io-client over every transport and with
// hand-made packets.
const test = require('node:test');
const assert = require('node:assert/strict');
const { io } = require('socket.io-client');
const { startServer } = require('../support/server');
const { connect, nextEvent, expectNoEvent, TRANSPORT_SETS } = require('./helpers');
const { rawClient } = require('./raw');

const ARGS = ['--ping-interval', '300', '--ping-timeout', '1000', '--protocol-test'];

for (const mode of Object.keys(TRANSPORT_SETS)) {
  test(`${mode}: auth, echo, acks and binary through socket.io-client`, { timeout: 20000 }, async (t) => {
    const server = await startServer(ARGS);
    t.after(() => server.stop());

    const plain = await connect(server.url, mode);
    t.after(() => plain.close());
    assert.deepEqual(await nextEvent(plain, 'auth'), {});

    const custom = io(`${server.url}/custom`, { transports: TRANSPORT_SETS[mode], forceNew: true, reconnection: false, auth: { token: 'abc', n: [1, 2] } });
    t.after(() => custom.close());
    const auth = await new Promise((resolve) => custom.once('auth', resolve));
    assert.deepEqual(auth, { token: 'abc', n: [1, 2] });

    const bytes = Buffer.from([0, 1, 2, 250, 255]);
    plain.emit('message', 1, 'two', { three: [3] }, bytes);
    const back = await new Promise((resolve) => plain.once('message-back', (...args) => resolve(args)));
    assert.deepEqual(back.slice(0, 3), [1, 'two', { three: [3] }]);
    assert.ok(Buffer.from(back[3]).equals(bytes));

    const acked = await new Promise((resolve) => plain.emit('message-with-ack', 'x', { y: bytes }, (...args) => resolve(args)));
    assert.equal(acked[0], 'x');
    assert.ok(Buffer.from(acked[1].y).equals(bytes));

    // Heartbeats go on underneath.
    await new Promise((r) => setTimeout(r, 800));
    assert.ok(plain.connected && custom.connected);
  });
}

test('namespaces by hand: CONNECT forms, invalid namespace, DISCONNECT keeps the session', { timeout: 20000 }, async (t) => {
  const server = await startServer(ARGS);
  t.after(() => server.stop());
  const raw = await rawClient(server.url, { connect: false });
  t.after(() => raw.close());

  raw.send('40{"token":"t1"}');
  const answer = await raw.nextFrame((f) => f.startsWith('40'));
  assert.deepEqual(Object.keys(JSON.parse(answer.slice(2))), ['sid']);
  // "auth" is the first packet after the CONNECT answer.
  assert.equal(raw.frames.length ? raw.frames[0] : await raw.nextFrame(), '42["auth",{"token":"t1"}]');
  raw.frames.splice(0);

  raw.send('40/custom'); // no trailing comma
  const customAnswer = await raw.nextFrame((f) => f.startsWith('40/custom,'));
  assert.match(customAnswer, /^40\/custom,\{"sid":"[^"]+"\}$/);
  assert.equal(await raw.nextFrame((f) => f.startsWith('42/custom,')), '42/custom,["auth",{}]');

  raw.send('40/nowhere,{"a":1}');
  assert.equal(await raw.nextFrame((f) => f.startsWith('44')), '44/nowhere,{"message":"Invalid namespace"}');

  raw.send('41/custom');
  raw.send('42["message",{"b":2,"a":1},[3]]'); // key order kept on the way back
  assert.equal(await raw.nextFrame((f) => f.startsWith('42["message-back"')), '42["message-back",{"b":2,"a":1},[3]]');
  assert.deepEqual(raw.frames.filter((f) => f.startsWith('41')), []); // nothing answers a DISCONNECT
  raw.send('4213["message-with-ack",null]');
  assert.equal(await raw.nextFrame((f) => f.startsWith('43')), '4313[null]');

  // Binary event and binary ack keep their attachments in order.
  raw.send('452-["message",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}]');
  raw.send(Buffer.from('first'));
  raw.send(Buffer.from('second'));
  assert.equal(await raw.nextFrame((f) => typeof f === 'string' && f.startsWith('45')),
    '452-["message-back",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}]');
  assert.equal((await raw.nextFrame((f) => Buffer.isBuffer(f))).toString(), 'first');
  assert.equal((await raw.nextFrame((f) => Buffer.isBuffer(f))).toString(), 'second');
  raw.send('451-7["message-with-ack",{"_placeholder":true,"num":0}]');
  raw.send(Buffer.from([9, 8]));
  assert.equal(await raw.nextFrame((f) => typeof f === 'string' && f.startsWith('46')), '461-7[{"_placeholder":true,"num":0}]');
  assert.deepEqual([...(await raw.nextFrame((f) => Buffer.isBuffer(f)))], [9, 8]);

  // A packet for /custom after leaving it is a breach: the connection ends.
  raw.send('42/custom,["message"]');
  assert.ok(await raw.closed(3000));
});

test('without --protocol-test there is no auth event, no echo and no /custom', { timeout: 20000 }, async (t) => {
  const server = await startServer(['--ping-interval', '300', '--ping-timeout', '1000']);
  t.after(() => server.stop());
  const raw = await rawClient(server.url);
  t.after(() => raw.close());
  raw.send('40/custom,');
  assert.equal(await raw.nextFrame((f) => f.startsWith('44')), '44/custom,{"message":"Invalid namespace"}');
  raw.send('42["message",1]');
  raw.send('42["create-room"]');
  await raw.nextEvent('room-joined');
  assert.deepEqual(raw.frames.filter((f) => /auth|message-back/.test(f)), []);

  const s = await connect(server.url, 'polling');
  t.after(() => s.close());
  await expectNoEvent(s, 'auth', 300);
});
