'use strict';
// The profile's identity key, the signed registration, and peers that prove who they are over
// the fingerprints of their own connection. Real WebCrypto (node's), fake WebRTC and socket.
const test = require('node:test');
const assert = require('node:assert/strict');
const { webcrypto } = require('node:crypto');
const { IDBFactory } = require('fake-indexeddb');
const { startClient } = require('./client-harness');
const { startMeshClient, waitFor } = require('./mesh-fakes');

const ECDSA = { name: 'ECDSA', namedCurve: 'P-256' };
const SIGNING = { name: 'ECDSA', hash: 'SHA-256' };
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

async function makePeerKey() {
  const keys = await webcrypto.subtle.generateKey(ECDSA, false, ['sign', 'verify']);
  return { keys, spki: b64(await webcrypto.subtle.exportKey('spki', keys.publicKey)) };
}

async function verify(spki, text, signature) {
  const key = await webcrypto.subtle.importKey('spki', Buffer.from(spki, 'base64'), ECDSA, false, ['verify']);
  return webcrypto.subtle.verify(SIGNING, key, Buffer.from(signature, 'base64'), new TextEncoder().encode(text));
}

async function sign(peer, text) {
  return b64(await webcrypto.subtle.sign(SIGNING, peer.keys.privateKey, new TextEncoder().encode(text)));
}

async function registration(c) {
  await waitFor(() => c.socket.sent('register-user').length > 0, 'register-user');
  return c.socket.sent('register-user')[0][0];
}

test('a profile signs its registration for this connection with one kept, non-extractable key', async () => {
  const indexedDB = new IDBFactory();
  const storage = { Moravel_user_id: 'M-OLD12', Moravel_friends: '["M-FRND1"]' };
  const c = await startClient({ webCrypto: true, indexedDB, storage });
  c.socket.fire('connect');
  const first = await registration(c);
  // An existing profile keeps its identifier and contacts, and gets its key now.
  assert.equal(first.userId, 'M-OLD12');
  assert.deepEqual(c.state('friends'), ['M-FRND1']);
  const text = `moravel-register-user\nM-OLD12\n${c.socket.id}\n${first.timestamp}`;
  assert.equal(await verify(first.publicKey, text, first.signature), true);
  assert.equal(await verify(first.publicKey, text.replace(c.socket.id, 'another-sid'), first.signature), false,
    'the signature names this connection only');

  const stored = await new Promise((resolve) => {
    const open = indexedDB.open('moravel-identity');
    open.onsuccess = () => {
      const get = open.result.transaction('keys').objectStore('keys').get('identity');
      get.onsuccess = () => resolve(get.result);
    };
  });
  assert.equal(stored.privateKey.extractable, false);

  // The server refuses it: the page says so and does not claim to be online.
  c.socket.answer('register-user', { ok: false, error: 'identity-taken' });
  assert.match(c.status(), /^Identifier taken/);
  assert.equal(c.$('status-dot').dataset.state, 'identity-taken');
  c.close();

  // The next start of the same profile uses the same key.
  const again = await startClient({ webCrypto: true, indexedDB, storage });
  again.socket.fire('connect');
  assert.equal((await registration(again)).publicKey, first.publicKey);
  again.socket.answer('register-user', { ok: true });
  assert.equal(again.status(), 'Online.');
  again.close();
});

test('without WebCrypto the registration goes unsigned, as an older client sends it', async () => {
  const c = await startClient();
  c.socket.online();
  assert.deepEqual(c.socket.sent('register-user'), [[{ userId: c.state('myUserId') }]]);
  assert.equal(c.status(), 'Online.');
  c.close();
});

// Fingerprints as each end of a connection sees them; a relay in the middle gives each side
// a connection of its own, with other fingerprints.
const OWN_END = 'sha-256 AA:11:22';
const PEER_END = 'sha-256 BB:33:44';
const sdpWith = (fingerprint) => `v=0\r\na=fingerprint:${fingerprint}\r\n`;

/** A client in a room with peer "a", registered by the service as M-PEERA, channels open. */
async function roomWithPeer(storage = {}) {
  const c = await startMeshClient({ webCrypto: true, storage });
  c.socket.fire('room-update', { members: [{ userId: c.state('myUserId'), peerId: 'own' }, { userId: 'M-PEERA', peerId: 'a' }] });
  const a = await c.peer('a', { open: false });
  a.pc.localDescription = { type: 'offer', sdp: sdpWith(OWN_END) };
  a.pc.remoteDescription = { type: 'answer', sdp: sdpWith(PEER_END) };
  a.control.open();
  a.data.open();
  a.control.onopen();
  await waitFor(() => a.control.messages().some((m) => m.type === 'hello'), 'our hello');
  return { c, a };
}

async function helloFrom(peer, userId, senderEnd, receiverEnd) {
  const text = `moravel-peer-hello\n${userId}\n${senderEnd}\n${receiverEnd}`;
  return JSON.stringify({ type: 'hello', userId, publicKey: peer.spki, signature: await sign(peer, text) });
}

const memberMark = (c) => c.$('member-list').querySelector('.member-identity');

test('hello: each side signs both ends of its own connection; labels come from what was proven', async (t) => {
  const peer = await makePeerKey();

  await t.test('our hello verifies against the fingerprints as the peer sees them', async () => {
    const { c, a } = await roomWithPeer();
    const hello = a.control.messages().find((m) => m.type === 'hello');
    assert.equal(hello.userId, c.state('myUserId'));
    assert.equal(await verify(hello.publicKey, `moravel-peer-hello\n${hello.userId}\n${OWN_END}\n${PEER_END}`, hello.signature), true);
    c.close();
  });

  await t.test('a proven peer is verified and labelled by its proof, whatever senderId it sends', async () => {
    const { c, a } = await roomWithPeer();
    // A text right behind the hello waits for its check, so it is labelled by what was proven.
    a.control.receive(await helloFrom(peer, 'M-PEERA', PEER_END, OWN_END));
    a.control.receive(JSON.stringify({ type: 'text', content: 'hi', senderId: 'M-BOSS1' }));
    await waitFor(() => c.history().length === 1, 'the text');
    assert.equal(memberMark(c).dataset.identity, 'verified');
    const entry = c.history().pop();
    assert.equal(entry.children[0].textContent, 'M-PEERA');
    assert.equal(entry.dataset.identity, 'verified');
    // The safety number: five groups of five digits, the same from either side.
    c.click(memberMark(c).querySelector('button'));
    await waitFor(() => c.$('safety-number-text').textContent !== '', 'safety number');
    assert.match(c.$('safety-number-text').textContent, /^\d{5}( \d{5}){4}$/);
    assert.equal(c.$('safety-peer-text').textContent, 'M-PEERA');
    c.close();
  });

  await t.test('a relay that swapped the fingerprints: not verified, and no label claims an identity', async () => {
    const { c, a } = await roomWithPeer();
    // The peer signed the ends of its connection to the relay, not of ours.
    a.control.receive(await helloFrom(peer, 'M-PEERA', 'sha-256 CC:55:66', 'sha-256 DD:77:88'));
    await waitFor(() => memberMark(c) && memberMark(c).dataset.identity === 'unverified', 'not verified');
    assert.equal(memberMark(c).textContent, 'not verified');
    a.control.receive(JSON.stringify({ type: 'text', content: 'hi', senderId: 'M-PEERA' }));
    const entry = c.history().pop();
    assert.equal(entry.children[0].textContent, 'M-PEERA (not verified)');
    assert.equal(entry.dataset.identity, 'unverified');
    c.close();
  });

  // Mallory, registered as M-PEERA, proves an identifier she has not registered with a key of her
  // own: she must not pass as M-OTHER, nor leave her key behind as M-OTHER's.
  await t.test('a proof of another identifier than the service registered for the connection proves nothing', async () => {
    const { c, a } = await roomWithPeer();
    a.control.receive(await helloFrom(peer, 'M-OTHER', PEER_END, OWN_END));
    a.control.receive(JSON.stringify({ type: 'text', content: 'hi', senderId: 'M-OTHER' }));
    await waitFor(() => c.history().length === 1, 'the text');
    assert.equal(memberMark(c).dataset.identity, 'unverified');
    assert.equal(memberMark(c).textContent, 'not verified');
    assert.equal(memberMark(c).querySelector('button'), null, 'no safety number for the row\'s identifier');
    const entry = c.history().pop();
    assert.equal(entry.children[0].textContent, 'M-PEERA (not verified)');
    assert.equal(entry.dataset.identity, 'unverified');
    assert.equal(c.stored('Moravel_keys'), null, 'no key kept for either identifier');
    c.close();
  });

  await t.test('the right identifier with another key than the service checked for it proves nothing', async () => {
    const registered = await makePeerKey();
    const { c, a } = await roomWithPeer();
    c.socket.fire('room-update', { members: [{ userId: c.state('myUserId'), peerId: 'own' },
      { userId: 'M-PEERA', peerId: 'a', publicKey: registered.spki }] });
    a.control.receive(await helloFrom(peer, 'M-PEERA', PEER_END, OWN_END));
    await waitFor(() => memberMark(c) && memberMark(c).dataset.identity === 'unverified', 'not verified');
    assert.equal(c.stored('Moravel_keys'), null, 'the unproven key is not kept');
    c.close();
  });

  await t.test('another key than the one first seen for the identifier: key changed', async () => {
    const first = await makePeerKey();
    const { c, a } = await roomWithPeer({ Moravel_keys: JSON.stringify({ 'M-PEERA': first.spki }) });
    a.control.receive(await helloFrom(peer, 'M-PEERA', PEER_END, OWN_END));
    await waitFor(() => memberMark(c) && memberMark(c).dataset.identity === 'key-changed', 'key changed');
    a.control.receive(JSON.stringify({ type: 'text', content: 'hi', senderId: 'M-PEERA' }));
    assert.equal(c.history().pop().children[0].textContent, 'M-PEERA (key changed)');
    assert.equal(JSON.parse(c.stored('Moravel_keys'))['M-PEERA'], first.spki, 'the first key stays');

    // Nothing goes to the peer until the user accepts the new key; then what was held goes, in order.
    const texts = () => a.control.messages().filter((m) => m.type === 'text').map((m) => m.content);
    c.modules.chat.sendText('held one');
    c.modules.chat.sendText('held two');
    c.modules.transfer.sendFile(new c.window.File([new Uint8Array(10)], 'held.bin'));
    await c.settle();
    assert.deepEqual(texts(), []);
    assert.deepEqual(a.control.messages().filter((m) => /file/.test(m.type)), [], 'no file is offered either');
    assert.match(c.$('held-note').textContent, /^Not sent to M-PEERA \(key changed\): their key changed/);
    c.click(memberMark(c).querySelector('.accept-key'));
    await waitFor(() => texts().length === 2, 'the held texts');
    assert.deepEqual(texts(), ['held one', 'held two']);
    assert.equal(memberMark(c).dataset.identity, 'verified');
    assert.equal(c.$('held-note').classList.contains('hidden'), true);
    assert.equal(JSON.parse(c.stored('Moravel_keys'))['M-PEERA'], peer.spki, 'the accepted key is kept');
    c.modules.chat.sendText('after');
    await waitFor(() => texts().length === 3, 'a text sent at once');
    c.close();
  });

  await t.test('a hello that comes before the "data" channel reaches the answerer still counts', async () => {
    const c = await startMeshClient({ webCrypto: true });
    c.socket.fire('room-update', { members: [{ userId: c.state('myUserId'), peerId: 'own' }, { userId: 'M-PEERA', peerId: 'x' }] });
    c.socket.fire('offer-received', { from: 'x', offer: { type: 'offer', sdp: sdpWith(PEER_END) } });
    await waitFor(() => c.rtc.created.length === 1 && c.rtc.created[0].localDescription, 'answer');
    const pc = c.rtc.created[0];
    pc.localDescription = { type: 'answer', sdp: sdpWith(OWN_END) };
    const control = pc.remoteChannel('control');
    control.open();
    control.receive(await helloFrom(peer, 'M-PEERA', PEER_END, OWN_END));
    pc.remoteChannel('data').open();
    await waitFor(() => memberMark(c) && memberMark(c).dataset.identity === 'verified', 'verified');
    c.close();
  });

  // A channel can open, and a hello arrive, just before the description that completed the
  // negotiation can be read: both sides wait for it rather than give up on the proof.
  await t.test('a channel open before the answer can be read: the hello waits for it, and so does the check', async () => {
    const c = await startMeshClient({ webCrypto: true });
    c.socket.fire('room-update', { members: [{ userId: c.state('myUserId'), peerId: 'own' }, { userId: 'M-PEERA', peerId: 'a' }] });
    const a = await c.peer('a', { open: false });
    a.pc.localDescription = { type: 'offer', sdp: sdpWith(OWN_END) };
    a.control.open();
    a.data.open();
    a.control.onopen();
    a.control.receive(await helloFrom(peer, 'M-PEERA', PEER_END, OWN_END));
    await c.settle(50);
    assert.deepEqual(a.control.messages().filter((m) => m.type === 'hello'), [], 'no hello over half the connection');
    assert.equal(memberMark(c).dataset.identity, 'pending');
    a.pc.remoteDescription = { type: 'answer', sdp: sdpWith(PEER_END) };
    a.pc.signalled();
    await waitFor(() => a.control.messages().some((m) => m.type === 'hello'), 'our hello');
    const hello = a.control.messages().find((m) => m.type === 'hello');
    assert.equal(await verify(hello.publicKey, `moravel-peer-hello\n${hello.userId}\n${OWN_END}\n${PEER_END}`, hello.signature), true);
    await waitFor(() => memberMark(c).dataset.identity === 'verified', 'verified');
    c.close();
  });

  await t.test('a peer that never says hello (previous release) is shown as not verified', async () => {
    const { c, a } = await roomWithPeer();
    assert.equal(memberMark(c).dataset.identity, 'pending');
    await c.clock.advance(5000);
    assert.equal(memberMark(c).dataset.identity, 'unverified');
    a.control.receive(JSON.stringify({ type: 'text', content: 'hi', senderId: 'M-PEERA' }));
    assert.equal(c.history().pop().children[0].textContent, 'M-PEERA (not verified)');
    c.close();
  });
});

test('the safety number is the same from both sides and differs for another key', async () => {
  const one = await startClient({ webCrypto: true });
  const two = await startClient({ webCrypto: true });
  one.socket.fire('connect');
  two.socket.fire('connect');
  const keyOne = (await registration(one)).publicKey;
  const keyTwo = (await registration(two)).publicKey;
  const other = (await makePeerKey()).spki;
  const fromOne = await one.modules.peerIdentity.safetyNumber(keyTwo);
  assert.equal(await two.modules.peerIdentity.safetyNumber(keyOne), fromOne);
  assert.notEqual(await one.modules.peerIdentity.safetyNumber(other), fromOne);
  one.close();
  two.close();
});
