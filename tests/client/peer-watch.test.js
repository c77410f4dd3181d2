'use strict';
// Peer connections across outages and failures: a peer's new connection id, offers for a known
// peer, the member list's connection states, ICE restarts, rebuilds and relay servers.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startMeshClient, settle, plain } = require('./mesh-fakes');

const sdp = (print) => `v=0\r\na=fingerprint:sha-256 ${print}\r\n`;

function memberRows(c) {
  return [...c.$('member-list').children].map((row) => [
    row.firstElementChild.textContent.trim(), row.querySelector('.member-state')?.textContent ?? null]);
}

async function inRoomWith(c, ...others) {
  const me = c.state('myUserId');
  c.socket.fire('room-joined', { roomCode: 'ROOM01' });
  c.socket.fire('room-update', { members: [{ userId: me }, ...others.map((userId) => ({ userId }))] });
  return me;
}

// Stats of a connection whose selected pair runs between candidates of these types.
function statsWithPair(localType, remoteType) {
  return [
    { id: 'T', type: 'transport', selectedCandidatePairId: 'P' },
    { id: 'P', type: 'candidate-pair', localCandidateId: 'L', remoteCandidateId: 'R', state: 'succeeded', nominated: true },
    { id: 'L', type: 'local-candidate', candidateType: localType },
    { id: 'R', type: 'remote-candidate', candidateType: remoteType },
  ];
}

test('a peer that tells its new connection id keeps its connection; the old id means nothing now', async () => {
  const c = await startMeshClient();
  const one = await c.peer('p1');
  const two = await c.peer('p2');
  one.control.receive(JSON.stringify({ type: 'peer-id', peerId: 'p1-new' }));
  assert.deepEqual(one.control.messages(), [{ type: 'peer-id-ok', peerId: 'p1-new' }]);

  c.socket.fire('peer-joined', { peerId: 'p1-new' });
  await settle();
  assert.equal(c.rtc.created.length, 2, 'no second connection to a peer already connected');
  c.socket.fire('answer-received', { from: 'p1-new', answer: { type: 'answer', sdp: 'a' } });
  c.socket.fire('ice-candidate-received', { from: 'p1-new', candidate: { candidate: 'x' } });
  c.socket.fire('ice-candidate-received', { from: 'p1', candidate: { candidate: 'stale' } });
  await settle();
  assert.deepEqual(one.pc.addedCandidates.map((x) => x.candidate), ['x']);
  one.pc.gather({ candidate: 'mine', toJSON: () => ({ candidate: 'mine' }) });
  assert.equal(c.socket.sent('ice-candidate').at(-1)[0].target, 'p1-new', 'signalling goes to the new id');

  // Another peer cannot take over that id.
  two.control.receive(JSON.stringify({ type: 'peer-id', peerId: 'p1-new' }));
  assert.deepEqual(two.control.messages(), []);
  for (const odd of [{ type: 'peer-id' }, { type: 'peer-id', peerId: 7 }, { type: 'peer-id', peerId: 'x'.repeat(65) }]) {
    two.control.receive(JSON.stringify(odd));
  }
  assert.deepEqual(two.control.messages(), []);

  c.socket.fire('peer-left', { peerId: 'p1' });
  assert.ok(c.peers.has('p1'), 'a peer-left for the given-up id leaves the connection alone');
  assert.equal(one.pc.closed, false);
  c.socket.fire('peer-left', { peerId: 'p1-new' });
  assert.equal(one.pc.closed, true);
  assert.equal(c.peers.has('p1'), false);
  c.close();
});

test('an offer from a known peer: the same connection is answered again, a new one replaces it', async () => {
  const c = await startMeshClient();
  c.socket.fire('offer-received', { from: 'p2', offer: { type: 'offer', sdp: sdp('AA') } });
  await settle();
  const first = c.rtc.created[0];
  c.socket.fire('offer-received', { from: 'p2', offer: { type: 'offer', sdp: sdp('AA') + 'a=ice-ufrag:new\r\n' } });
  await settle();
  assert.equal(c.rtc.created.length, 1, 'an ICE restart keeps the connection');
  assert.match(first.remoteDescription.sdp, /ice-ufrag:new/);
  assert.equal(c.socket.sent('answer').length, 2);

  c.socket.fire('offer-received', { from: 'p2', offer: { type: 'offer', sdp: sdp('BB') } });
  await settle();
  assert.equal(c.rtc.created.length, 2, 'another certificate: the peer made a new connection');
  assert.equal(first.closed, true);
  assert.equal(c.rtc.created[1].remoteDescription.sdp, sdp('BB'));
  assert.equal(c.socket.sent('answer').length, 3);
  c.close();
});

test('member rows show connecting, direct or via relay, and failed with the reason', async () => {
  const c = await startMeshClient();
  const me = await inRoomWith(c, 'M-BBBBB');
  assert.deepEqual(memberRows(c), [[me, null], ['M-BBBBB', 'connecting\u2026']]);
  c.socket.fire('offer-received', { from: 'p2', offer: { type: 'offer', sdp: sdp('AA'), senderId: 'M-BBBBB' } });
  await settle();
  const pc = c.rtc.created[0];
  pc.stats = statsWithPair('host', 'relay');
  pc.moveTo('connected');
  await settle();
  assert.deepEqual(memberRows(c)[1], ['M-BBBBB', 'via relay']);
  assert.equal(c.$('member-list').children[1].dataset.state, 'connected');
  pc.stats = statsWithPair('srflx', 'host');
  pc.moveTo('disconnected');
  assert.deepEqual(memberRows(c)[1], ['M-BBBBB', 'reconnecting\u2026']);
  pc.moveTo('connected');
  await settle();
  assert.deepEqual(memberRows(c)[1], ['M-BBBBB', 'direct']);

  c.socket.fire('ice-candidate-received', { from: 'p2', candidate: { candidate: 'candidate:1 1 udp 1 198.51.100.6 5000 typ srflx' } });
  pc.moveTo('failed');
  await settle();
  assert.deepEqual(memberRows(c)[1], ['M-BBBBB', 'failed: no direct path, and no relay server']);
  assert.equal(c.$('member-list').children[1].dataset.state, 'failed');
  assert.deepEqual(c.history().map((e) => e.textContent), ['Cannot reach M-BBBBB: no direct path, and no relay server']);
  await c.clock.advance(60000);
  assert.equal(c.rtc.created.length, 1, 'the side that answered waits for the other to rebuild');
  c.close();
});

test('the first offerer restarts ICE on a loss and rebuilds a failed connection at a bounded rate', async () => {
  const c = await startMeshClient();
  await inRoomWith(c, 'M-BBBBB');
  const { pc } = await c.peer('p1');
  c.socket.fire('answer-received', { from: 'p1', answer: { type: 'answer', sdp: sdp('BB'), senderId: 'M-BBBBB' } });
  await settle();
  pc.moveTo('disconnected');
  await c.clock.advance(2900);
  assert.deepEqual(plain(pc.offerOptions), [null], 'a short loss may mend itself');
  await c.clock.advance(100);
  assert.deepEqual(plain(pc.offerOptions), [null, { iceRestart: true }]);
  assert.equal(c.socket.sent('offer').length, 2);
  assert.equal(c.socket.sent('offer')[1][0].target, 'p1');

  pc.moveTo('failed');
  await c.clock.advance(999);
  assert.equal(c.rtc.created.length, 1);
  await c.clock.advance(1);
  assert.equal(c.rtc.created.length, 2, 'rebuilt after a second');
  assert.equal(pc.closed, true);
  assert.ok(c.peers.has('p1'));
  assert.match(memberRows(c)[1][1], /^failed: .* \u2014 retrying$/, 'the failure stays in sight while retrying');
  const second = c.rtc.created[1];
  second.moveTo('failed');
  await c.clock.advance(2900);
  assert.equal(c.rtc.created.length, 2, 'the next try waits longer');
  await c.clock.advance(100);
  assert.equal(c.rtc.created.length, 3);
  assert.equal(c.history().length, 1, 'the user is told once, not at every try');
  c.rtc.created[2].moveTo('connected');
  await settle();
  assert.equal(memberRows(c)[1][1], 'connected');
  c.close();
});

test('relay servers from the service join the ICE configuration of new and existing connections', async () => {
  const c = await startMeshClient();
  await inRoomWith(c, 'M-BBBBB');
  const first = await c.peer('p1');
  c.socket.fire('ice-servers', {
    iceServers: [
      { urls: ['turn:10.0.0.1:3478?transport=udp', 'turns:relay.example:5349', 'http://x'], username: '1700:M', credential: 'c2VjcmV0' },
      { urls: 'javascript:alert(1)' },
      'junk',
    ],
    ttl: 600,
  });
  const expected = [
    { urls: 'stun:127.0.0.1:3478' },
    { urls: ['turn:10.0.0.1:3478?transport=udp', 'turns:relay.example:5349'], username: '1700:M', credential: 'c2VjcmV0' },
  ];
  assert.deepEqual(plain(first.pc.config.iceServers), expected, 'given to the connection already made');
  const later = await c.peer('p2');
  assert.deepEqual(plain(later.pc.config.iceServers), expected);
  for (const odd of [undefined, {}, { iceServers: 'x' }]) c.socket.fire('ice-servers', odd);
  assert.deepEqual(plain(c.rtc.created[1].config.iceServers), expected, 'a malformed event changes nothing');

  // With a relay configured, a failure says whether the relay let us in.
  c.socket.fire('answer-received', { from: 'p1', answer: { type: 'answer', sdp: sdp('BB'), senderId: 'M-BBBBB' } });
  await settle();
  const failWith = async (pc) => {
    pc.moveTo('failed');
    await settle();
    return memberRows(c)[1][1];
  };
  first.pc.gather({ candidate: 'h', type: 'host', toJSON: () => ({ candidate: 'h' }) });
  assert.equal(await failWith(first.pc), 'failed: the peer sent no network address');
  c.socket.fire('ice-candidate-received', { from: 'p1', candidate: { candidate: 'candidate:1 1 udp 1 198.51.100.6 5000 typ srflx' } });
  first.pc.onicecandidateerror({ url: 'turn:10.0.0.1:3478?transport=udp', errorCode: 401, errorText: 'Unauthorized' });
  assert.equal(await failWith(first.pc), 'failed: relay refused (401 Unauthorized)');
  first.pc.gather({ candidate: 'r', type: 'relay', toJSON: () => ({ candidate: 'r' }) });
  assert.equal(await failWith(first.pc), 'failed: no path, even through the relay');
  c.close();
});

test('a connection to a peer of the previous release, which never names itself, claims no member', async () => {
  const c = await startMeshClient();
  await inRoomWith(c, 'M-OLD01', 'M-NEW01');
  const { pc } = await c.peer('p1');
  c.socket.fire('answer-received', { from: 'p1', answer: { type: 'answer', sdp: sdp('AA') } });
  await settle();
  assert.deepEqual(memberRows(c).slice(1), [['M-OLD01', 'connecting\u2026'], ['M-NEW01', 'connecting\u2026']]);
  pc.moveTo('connected');
  await settle();
  assert.deepEqual(memberRows(c).slice(1), [['M-OLD01', null], ['M-NEW01', null]], 'no state rather than a wrong one');
  c.close();
});
