// Who each peer has proven to be. When a peer's control channel opens, each side sends a "hello"
// signed with its identity key over the DTLS fingerprints of both ends of this connection, as
// its own descriptions name them (its end first). The receiver checks it against the
// fingerprints that it sees itself: a server that relayed altered descriptions, to sit in the
// middle of the connection, makes the two views differ and the check fail. A peer of the
// previous release sends no hello and proves nothing. people.js turns a proof into a name.
import { ownPublicKey, signText, verifyText } from './identity-key.js';
import { firstKeyOf, rememberKey, replaceKey } from './known-keys.js';
import { describePeer, peerRecords, sendControl } from './mesh.js';
import { noteAnnouncedName, ownName, readName } from './person-names.js';
import { whenListed } from './roster.js';
import { userId } from './store.js';

// A peer that has not said hello this long after its channel opened is taken to be one that
// never will (a previous release): it is then shown as not verified rather than as pending.
const HELLO_WAIT_MS = 5000;
const MAX_ID_LENGTH = 64;
// Keys in base64 SPKI are about 124 characters; signatures 88.
const MAX_PROOF_LENGTH = 512;

export const VERIFIED = 'verified';
export const KEY_CHANGED = 'key-changed';
export const UNVERIFIED = 'unverified';
export const PENDING = 'pending';

// Per record: { status, userId, publicKey, timer }.
const identities = new WeakMap();
// What each peer proved, by peer key: a peer that has just gone is still named by it.
const provenByPeerKey = new Map();
let onChange = () => {};
let onKeyAccepted = () => {};

/** `listener()` runs whenever a peer's identity status changes. */
export function watchIdentities(listener) {
  onChange = listener;
}

// The first "a=fingerprint" of a description: its hash name and hex digest, in one spelling.
export function fingerprintOf(description) {
  const sdp = description && typeof description.sdp === 'string' ? description.sdp : '';
  const match = /^a=fingerprint:(\S+) ([0-9A-Fa-f:]+)\s*$/m.exec(sdp);
  return match ? `${match[1].toLowerCase()} ${match[2].toUpperCase()}` : null;
}

/**
 * The fingerprints of both ends of `pc`: { own, theirs }, or null if they are not known in time.
 * A channel can open, and a hello arrive, a moment before the description that completed the
 * negotiation is readable here (its promise has not settled yet), so this waits for it.
 */
async function connectionEnds(pc) {
  const until = Date.now() + HELLO_WAIT_MS;
  for (;;) {
    const own = fingerprintOf(pc.localDescription);
    const theirs = fingerprintOf(pc.remoteDescription);
    if (own && theirs) return { own, theirs };
    const left = until - Date.now();
    if (left <= 0 || pc.signalingState === 'closed') return null;
    await new Promise((resolve) => {
      const timer = setTimeout(done, left);
      function done() {
        clearTimeout(timer);
        pc.removeEventListener('signalingstatechange', done);
        resolve();
      }
      pc.addEventListener('signalingstatechange', done);
    });
  }
}

function helloText(id, senderEnd, receiverEnd) {
  return `moravel-peer-hello\n${id}\n${senderEnd}\n${receiverEnd}`;
}

// The display name has a signature of its own, so that the hello's stays what pages that know
// no names check.
function nameText(id, name, senderEnd, receiverEnd) {
  return `moravel-peer-name\n${id}\n${name}\n${senderEnd}\n${receiverEnd}`;
}

// The hello's fields that carry this user's display name, if they chose one.
async function nameFields(ends) {
  const name = ownName();
  if (!name) return {};
  const nameSignature = await signText(nameText(userId(), name, ends.own, ends.theirs));
  return nameSignature ? { name, nameSignature } : {};
}

function identityOf(record) {
  let identity = identities.get(record);
  if (!identity) {
    identity = { status: PENDING, userId: null, publicKey: null, timer: null };
    identities.set(record, identity);
  }
  return identity;
}

function settle(record, status, fields = {}) {
  const identity = identityOf(record);
  clearTimeout(identity.timer);
  identity.timer = null;
  Object.assign(identity, { status }, fields);
  onChange();
}

/** The peer's control channel is open: prove who we are, and give it time to do the same. */
export async function sayHello(record) {
  const identity = identityOf(record);
  clearTimeout(identity.timer);
  identity.timer = setTimeout(() => {
    if (identityOf(record).status === PENDING) settle(record, UNVERIFIED);
  }, HELLO_WAIT_MS);
  const ends = await connectionEnds(record.pc);
  const publicKey = await ownPublicKey();
  if (!publicKey || !ends) return;
  const signature = await signText(helloText(userId(), ends.own, ends.theirs));
  if (!signature) return;
  sendControl(record, { type: 'hello', userId: userId(), publicKey, signature, ...await nameFields(ends) });
}

/** This user's name changed: every peer gets a new hello that carries it. */
export function sayHelloAgain() {
  for (const record of peerRecords().values()) {
    if (record.controlChannel && record.controlChannel.readyState === 'open') sayHello(record);
  }
}

function isShortText(value, limit) {
  return typeof value === 'string' && value !== '' && value.length <= limit;
}

// Hellos being checked, by record: what the peer sends after its hello waits for the check.
const checking = new WeakMap();

/** Runs `show` once any hello of the peer `peerKey` has been checked (at once if none is). */
export function afterHello(peerKey, show) {
  const record = peerRecords().get(peerKey);
  const check = record && checking.get(record);
  if (check) check.then(show, show);
  else show();
}

/** A "hello" control message from the peer `peerKey`. */
export function onHello(message, peerKey) {
  const record = peerRecords().get(peerKey);
  if (!record) return;
  const check = checkHello(message, peerKey, record).finally(() => {
    if (checking.get(record) === check) checking.delete(record);
  });
  checking.set(record, check);
}

async function checkHello(message, peerKey, record) {
  const { userId: id, publicKey, signature } = message;
  if (!isShortText(id, MAX_ID_LENGTH) || !isShortText(publicKey, MAX_PROOF_LENGTH)
      || !isShortText(signature, MAX_PROOF_LENGTH)) {
    settle(record, UNVERIFIED);
    return;
  }
  const ends = await connectionEnds(record.pc);
  const proven = Boolean(ends) && await verifyText(publicKey, helloText(id, ends.theirs, ends.own), signature);
  if (peerRecords().get(peerKey) !== record) return;
  if (!proven) {
    settle(record, UNVERIFIED);
    return;
  }
  // A proof names the identifier the service registered for this very connection, with the key
  // the service checked for it if it names one; a proof of anything else proves nothing, and
  // no key is kept for it.
  const registered = await whenListed(describePeer(record).connectionId, HELLO_WAIT_MS);
  if (peerRecords().get(peerKey) !== record) return;
  if (!registered || registered.userId !== id || (registered.publicKey && registered.publicKey !== publicKey)) {
    settle(record, UNVERIFIED);
    return;
  }
  // The first key seen for an identifier stays its key; another one is a warning.
  const kept = firstKeyOf(id) ?? registered.publicKey;
  if (kept === null || kept === publicKey) rememberKey(id, publicKey);
  const status = kept === null || kept === publicKey ? VERIFIED : KEY_CHANGED;
  if (status === VERIFIED) await takeName(message, id, publicKey, ends);
  provenByPeerKey.set(peerKey, { status, userId: id });
  settle(record, status, { userId: id, publicKey });
}

// A name is taken only from a peer that proved the key known for it, under its own signature.
async function takeName({ name, nameSignature }, id, publicKey, ends) {
  if (!readName(name) || readName(name) !== name || !isShortText(nameSignature, MAX_PROOF_LENGTH)) return;
  if (await verifyText(publicKey, nameText(id, name, ends.theirs, ends.own), nameSignature)) noteAnnouncedName(id, name);
}

/** What the peer `peerKey` has proven so far: { status, userId }; userId null until proven. */
export function proofOf(peerKey) {
  const record = peerRecords().get(peerKey);
  if (record) return identityOf(record);
  return provenByPeerKey.get(peerKey) || { status: UNVERIFIED, userId: null };
}

/**
 * Whether nothing is to be sent to the peer `record`: its key is not the one known for its
 * identifier, and the user has not accepted the new one.
 */
export function isHeld(record) {
  const identity = identities.get(record);
  return Boolean(identity) && identity.status === KEY_CHANGED;
}

/** `listener(record)` runs once the user accepted a peer's new key: what was held may go. */
export function watchKeyAccepted(listener) {
  onKeyAccepted = listener;
}

/** The user compared the safety number and accepts the new key of the member's connection. */
export function acceptNewKey(member) {
  for (const record of peerRecords().values()) {
    const info = describePeer(record);
    const identity = identities.get(record);
    if (!info || info.connectionId !== member.peerId || !identity || identity.status !== KEY_CHANGED) continue;
    replaceKey(identity.userId, identity.publicKey);
    provenByPeerKey.set(info.peerKey, { status: VERIFIED, userId: identity.userId });
    settle(record, VERIFIED);
    onKeyAccepted(record);
  }
}

/** A member row's identity: { status, publicKey } for the member's connection, or null. */
export function memberIdentity(member) {
  if (!member || typeof member.peerId !== 'string') return null;
  for (const record of peerRecords().values()) {
    const info = describePeer(record);
    if (!info || info.connectionId !== member.peerId) continue;
    const identity = identityOf(record);
    // The row names the identifier the service listed; a proof of another one says nothing of it.
    if (identity.userId !== null && identity.userId !== member.userId) {
      return { status: UNVERIFIED, publicKey: null };
    }
    return { status: identity.status, publicKey: identity.publicKey };
  }
  return null;
}

/**
 * A short number made from both keys, the same on both sides: read aloud or compared out of
 * band, it shows that no one stands between the two.
 */
export async function safetyNumber(theirKey) {
  const ownKey = await ownPublicKey();
  if (!ownKey || !theirKey) return null;
  const text = [ownKey, theirKey].sort().join('\n');
  const digest = new Uint8Array(await window.crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
  const groups = [];
  for (let i = 0; i < 10; i += 2) groups.push(String(((digest[i] << 8) | digest[i + 1]) % 100000).padStart(5, '0'));
  return groups.join(' ');
}

/** Stops the hello timer of a removed peer. */
export function forgetIdentity(record) {
  const identity = identities.get(record);
  if (identity) clearTimeout(identity.timer);
}
