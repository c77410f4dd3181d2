'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startMeshClient, makeCandidate, settle, plain } = require('./mesh-fakes');

test('initiator: one record before any wait, two ordered channels, one offer, trickled candidates', async () => {
  const c = await startMeshClient();
  c.rtc.held.add('createOffer');
  c.socket.fire('peer-joined', { peerId: 'p1' });
  // The record exists while the offer is still being made.
  const record = c.peers.get('p1');
  assert.deepEqual(plain(Object.keys(record)), ['pc', 'controlChannel', 'dataChannel']);
  const pc = c.rtc.created[0];
  assert.deepEqual(plain(pc.config), { iceServers: [{ urls: 'stun:127.0.0.1:3478' }] });
  assert.deepEqual(pc.channels.map((ch) => [ch.label, ch.options.ordered]), [['control', true], ['data', true]]);
  assert.equal(typeof pc.channels[0].onmessage, 'function', 'handlers attached before the channels open');
  assert.equal(typeof pc.channels[1].onmessage, 'function');

  c.socket.fire('peer-joined', { peerId: 'p1' });
  pc.release('createOffer');
  await settle();
  assert.equal(c.rtc.created.length, 1, 'a repeated peer-joined makes no second connection');
  assert.deepEqual(c.socket.sent('offer'), [[{
    target: 'p1', offer: { type: 'offer', sdp: 'sdp-offer', senderId: c.state('myUserId') },
  }]], 'the description names the sender, for the member list');

  pc.gather(makeCandidate('candidate:1 1 udp 1 10.0.0.1 5000 typ host'));
  pc.gather(null);
  pc.gather(makeCandidate(''));
  assert.deepEqual(c.socket.sent('ice-candidate'), [[{
    target: 'p1',
    candidate: { candidate: 'candidate:1 1 udp 1 10.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'u' },
  }]], 'the end of gathering sends nothing');
  c.close();
});

test('answerer: candidates that come while the offer is applied are added after it, in order', async () => {
  const c = await startMeshClient();
  c.rtc.held.add('setRemoteDescription');
  const offer = { type: 'offer', sdp: 'remote-offer' };
  c.socket.fire('offer-received', { from: 'p2', offer });
  const pc = c.rtc.created[0];
  c.socket.fire('ice-candidate-received', { from: 'p2', candidate: { candidate: 'a', sdpMid: '0' } });
  c.socket.fire('ice-candidate-received', { from: 'p2', candidate: { candidate: 'b', sdpMid: '0' } });
  // Absent and empty candidates are ignored, as is anything for an unknown peer.
  c.socket.fire('ice-candidate-received', { from: 'p2' });
  c.socket.fire('ice-candidate-received', { from: 'p2', candidate: '' });
  c.socket.fire('ice-candidate-received', { from: 'nobody', candidate: { candidate: 'x' } });
  c.socket.fire('answer-received', { from: 'nobody', answer: { type: 'answer', sdp: 's' } });
  c.socket.fire('offer-received', { from: 'p2', offer });
  await settle();
  assert.deepEqual(c.socket.sent('answer'), []);
  pc.release('setRemoteDescription');
  await settle();
  assert.equal(pc.remoteDescription, offer);
  assert.deepEqual(pc.addedCandidates.map((x) => x.candidate), ['a', 'b']);
  c.socket.fire('ice-candidate-received', { from: 'p2', candidate: { candidate: 'c', sdpMid: '0' } });
  assert.deepEqual(pc.addedCandidates.map((x) => x.candidate), ['a', 'b', 'c']);
  assert.equal(c.rtc.created.length, 1, 'a second offer from the same peer is ignored');
  assert.deepEqual(c.socket.sent('answer'), [[{
    target: 'p2', answer: { type: 'answer', sdp: 'sdp-answer', senderId: c.state('myUserId') },
  }]]);
  c.close();
});

test('initiator: a candidate that arrives before the answer is added once the answer is set', async () => {
  const c = await startMeshClient();
  const { pc } = await c.peer('p1', { open: false });
  c.socket.fire('ice-candidate-received', { from: 'p1', candidate: { candidate: 'early' } });
  await settle();
  assert.deepEqual(pc.addedCandidates, []);
  const answer = { type: 'answer', sdp: 'remote-answer' };
  c.socket.fire('answer-received', { from: 'p1', answer });
  await settle();
  assert.equal(pc.remoteDescription, answer);
  assert.deepEqual(pc.addedCandidates.map((x) => x.candidate), ['early']);
  c.close();
});

test('answerer: "data" before "control" waits; both get handlers when "control" arrives', async () => {
  const c = await startMeshClient();
  c.socket.fire('offer-received', { from: 'p2', offer: { type: 'offer', sdp: 'o' } });
  await settle();
  const pc = c.rtc.created[0];
  const data = pc.remoteChannel('data');
  const record = () => c.peers.get('p2');
  assert.equal(record().dataChannel, data);
  assert.equal(data.onmessage, null, 'no handlers until both channels are there');
  pc.remoteChannel('other');
  const control = pc.remoteChannel('control');
  assert.equal(record().controlChannel, control);
  assert.equal(typeof control.onmessage, 'function');
  assert.equal(typeof data.onmessage, 'function');
  assert.equal(data.binaryType, 'arraybuffer');
  c.close();
});

test('leaving: peer-left or a closed control channel removes the peer; a closed data channel does not', async () => {
  const c = await startMeshClient();
  const first = await c.peer('p1');
  const before = c.redraws.count;
  c.socket.fire('peer-left', { peerId: 'unknown' });
  assert.equal(c.redraws.count, before, 'unknown peer: nothing redrawn');

  first.data.close();
  assert.ok(c.peers.has('p1'), 'data channel close alone keeps the record');
  c.socket.fire('peer-left', { peerId: 'p1' });
  assert.equal(first.pc.closed, true);
  assert.equal(c.peers.has('p1'), false);
  assert.equal(c.redraws.count, before + 1, 'contact lists redrawn once');

  // Announced again: a fresh record of its own.
  const again = await c.peer('p1');
  assert.equal(c.peers.get('p1').pc, again.pc);
  // A late close event of the old connection's control channel leaves the new record alone.
  first.control.onclose({});
  assert.ok(c.peers.has('p1'));
  again.control.close();
  assert.equal(c.peers.has('p1'), false);
  assert.equal(again.pc.closed, true);
  c.close();
});
