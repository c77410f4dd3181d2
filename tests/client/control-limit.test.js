'use strict';
// A peer's control messages are limited: a flood is dropped and then cut off, while honest
// bursts and the acknowledgements of a transfer at any speed go through.
const test = require('node:test');
const assert = require('node:assert/strict');
const { importClientModule } = require('../support/client-module');
const { startMeshClient, pattern } = require('./mesh-fakes');

const MiB = 1024 * 1024;
const text = (content) => JSON.stringify({ type: 'text', content, senderId: 'M-ANY' });
const sentBytes = (peer) => peer.data.chunks().reduce((sum, chunk) => sum + chunk.byteLength, 0);

function verdicts(limit, count) {
  const seen = {};
  for (let i = 0; i < count; i += 1) {
    const verdict = limit.admit();
    seen[verdict] = (seen[verdict] || 0) + 1;
  }
  return seen;
}

test('the token bucket: a burst, then the rate, and a flood only when drops go on', async () => {
  const { makeControlLimit, BURST, PER_SECOND, FLOOD_DROPS } = await importClientModule('control-limit');
  let now = 0;
  const limit = makeControlLimit(() => now);
  assert.deepEqual(verdicts(limit, BURST + 10), { pass: BURST, drop: 10 });
  now += 1000;
  assert.deepEqual(verdicts(limit, PER_SECOND + 1), { pass: PER_SECOND, drop: 1 });
  // Once the bucket is full again, earlier drops are forgiven: bursts apart never add up.
  now += (BURST / PER_SECOND) * 1000;
  assert.deepEqual(verdicts(limit, BURST + FLOOD_DROPS - 1), { pass: BURST, drop: FLOOD_DROPS - 1 });
  assert.equal(limit.admit(), 'flood');
});

test('the byte bucket: long messages within a byte rate, short ones by the message rate alone', async () => {
  const { makeControlLimit, BYTES_BURST, BYTES_PER_SECOND, FLOOD_BYTES, SHORT_MESSAGE_BYTES } = await importClientModule('control-limit');
  let now = 0;
  const limit = makeControlLimit(() => now);
  const long = 64 * 1024;
  const fit = Math.floor(BYTES_BURST / long);
  assert.deepEqual(verdicts({ admit: () => limit.admit(long) }, fit + 3), { pass: fit, drop: 3 });
  assert.equal(limit.admit(SHORT_MESSAGE_BYTES), 'pass', 'a short message does not wait behind long ones');
  now += 1000;
  assert.deepEqual(verdicts({ admit: () => limit.admit(long) }, Math.floor(BYTES_PER_SECOND / long) + 1),
    { pass: Math.floor(BYTES_PER_SECOND / long), drop: 1 });
  // Long messages dropped on and on make a flood too, long before a thousand of them.
  let verdict = 'drop';
  let sent = 0;
  while (verdict !== 'flood' && sent < 1000) {
    verdict = limit.admit(long);
    sent += 1;
  }
  assert.equal(verdict, 'flood');
  assert.ok(sent * long <= FLOOD_BYTES + 2 * long, `${sent} messages`);
});

test('a flooding peer: its excess is dropped, then it is cut off with a line; another peer goes on', async () => {
  const { BURST, FLOOD_DROPS } = await importClientModule('control-limit');
  const c = await startMeshClient();
  const a = await c.peer('a');
  const b = await c.peer('b');
  c.socket.fire('room-update', { members: [{ userId: 'M-FLOOD', peerId: 'a' }, { userId: 'M-HONEST', peerId: 'b' }] });
  for (let i = 0; i < BURST + FLOOD_DROPS + 50; i += 1) a.control.receive(text(`spam ${i}`));
  const texts = c.history().filter((e) => e.classList.contains('received'));
  assert.equal(texts.length, BURST);
  const notices = c.history().filter((e) => e.classList.contains('chat-notice')).map((e) => e.textContent);
  assert.deepEqual(notices, ['M-FLOOD (not verified) sent too many messages and was disconnected']);
  assert.equal(a.pc.closed, true);
  assert.equal(c.peers.has('a'), false);
  const made = c.rtc.created.length;
  c.socket.fire('offer-received', { from: 'a', offer: { type: 'offer', sdp: 'v=0\r\na=fingerprint:sha-256 AA:BB\r\n' } });
  c.socket.fire('peer-joined', { peerId: 'a' });
  await c.settle();
  assert.equal(c.rtc.created.length, made, 'the cut-off peer is not connected again');
  b.control.receive(text('still here'));
  assert.equal(c.history().at(-1).lastElementChild.textContent, 'still here');
  c.close();
});

test('acknowledgements of our chunks pass while the peer is over its limit', async () => {
  const { BURST } = await importClientModule('control-limit');
  const c = await startMeshClient();
  const a = await c.peer('a');
  await c.helloWaitOver(a);
  const bytes = pattern(4 * MiB);
  c.modules.transfer.sendFile(new c.window.File([bytes], 'f.bin'));
  await c.settle(40);
  const tid = a.control.messages().find((m) => m.type === 'file_meta').transferId;
  for (let i = 0; i < BURST + 100; i += 1) a.control.receive(text(`chatter ${i}`));
  let acked = 0;
  while (acked < a.data.chunks().length) {
    for (; acked < a.data.chunks().length; acked += 1) a.control.receive(JSON.stringify({ type: 'ack', tid }));
    await c.settle(40);
  }
  assert.equal(sentBytes(a), bytes.length, 'every chunk went, each released by an acknowledgement');
  assert.equal(c.$(`transfer-${tid}`).dataset.state, 'done');
  c.close();
});
