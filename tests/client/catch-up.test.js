'use strict';
// Messages a member missed, passed on by another: only what was asked for is taken, each once and
// in time order; a signature that does not match the author's known key is a forgery.
const test = require('node:test');
const assert = require('node:assert/strict');
const { webcrypto } = require('node:crypto');
const { startMeshClient, waitFor } = require('./mesh-fakes');

const ROOM = 'ROOM01';
// The page's fake clock starts here; the messages were written in the minute before.
const NOW = 1_700_000_000_000;
const ALGORITHM = { name: 'ECDSA', namedCurve: 'P-256' };

async function author(id) {
  const keys = await webcrypto.subtle.generateKey(ALGORITHM, true, ['sign', 'verify']);
  const spki = Buffer.from(await webcrypto.subtle.exportKey('spki', keys.publicKey)).toString('base64');
  const sign = async (message) => {
    const text = `moravel-message\n${ROOM}\n${message.id}\n${message.at}\n${message.author}\n${message.text}`;
    const signature = await webcrypto.subtle.sign({ name: 'ECDSA', hash: 'SHA-256' }, keys.privateKey, new TextEncoder().encode(text));
    return { ...message, signature: Buffer.from(signature).toString('base64') };
  };
  return { id, spki, write: (n, at, text) => sign({ id: String(n).padStart(32, '0'), at, author: id, text }) };
}

const sentOfType = (channel, type) => channel.sent.map((s) => JSON.parse(s)).filter((m) => m.type === type);

// The fake channels open without the event; the page learns of it here.
async function openedPeer(c, id) {
  const peer = await c.peer(id);
  peer.control.onopen();
  return peer;
}

test('caught-up messages: asked for only, once, in time order, verified against the known key', async () => {
  const c = await startMeshClient({ webCrypto: true });
  const known = await author('M-KNOWN');
  const stranger = await author('M-STRNG');
  c.socket.fire('room-joined', { roomCode: ROOM });
  // The service lists the known author with the key it checked; nobody knows the stranger's.
  c.socket.fire('room-update', { members: [{ userId: 'M-RELAY', peerId: 'a' }, { userId: 'M-KNOWN', peerId: 'k', publicKey: known.spki }] });
  const a = await openedPeer(c, 'a');
  await waitFor(() => sentOfType(a.control, 'history-ids').length === 1, 'the page lists what it holds');
  assert.deepEqual(sentOfType(a.control, 'history-ids')[0], { type: 'history-ids', room: ROOM, ids: [] });

  const late = await known.write(1, NOW - 20000, 'second, by a known author');
  const early = await stranger.write(2, NOW - 40000, 'first, by a stranger');
  const forged = { ...(await known.write(3, NOW - 30000, 'what was written')), text: 'what the relay says' };
  const notAsked = await known.write(4, NOW - 35000, 'never asked for');
  a.control.receive(JSON.stringify({ type: 'history-ids', room: ROOM, ids: [late.id, early.id, forged.id] }));
  assert.deepEqual(sentOfType(a.control, 'history-want'), [{ type: 'history-want', room: ROOM, ids: [late.id, early.id, forged.id] }]);
  a.control.receive(JSON.stringify({ type: 'history-messages', room: 'OTHER1', messages: [late] }));
  a.control.receive(JSON.stringify({ type: 'history-messages', room: ROOM, messages: [late, forged, notAsked, early, late] }));
  await waitFor(() => c.history().length === 2, 'two messages taken');
  await c.settle();

  const shown = c.history().map((e) => [e.dataset.id, e.dataset.from, e.dataset.identity, e.children[0].textContent, e.lastElementChild.textContent]);
  assert.deepEqual(shown, [
    [early.id, 'M-STRNG', 'unverified', 'M-STRNG (relayed by M-RELAY (not verified), not verified)', 'first, by a stranger'],
    [late.id, 'M-KNOWN', 'verified', 'M-KNOWN', 'second, by a known author'],
  ], 'in time order; the forged and the unasked one are not there; a repeat is taken once');

  // Held now: a live copy of the same message is not shown again, and the page lists it.
  a.control.receive(JSON.stringify({ type: 'text', content: late.text, senderId: late.author, id: late.id, at: late.at, signature: late.signature }));
  await c.settle();
  assert.equal(c.history().length, 2);
  const b = await openedPeer(c, 'b');
  await waitFor(() => sentOfType(b.control, 'history-ids').length === 1, 'the page lists what it holds to a new peer');
  assert.deepEqual(sentOfType(b.control, 'history-ids')[0].ids.sort(), [early.id, late.id].sort());
  c.close();
});
