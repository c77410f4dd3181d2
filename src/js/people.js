// Who is this: every place that shows a person asks here. A person is
// { id, name, text, status, note }: the identifier (null when none is known), the name they go
// by (null for none), the whole text to show for them ("Name (M-XXXXX)", or the identifier
// alone), how sure that is ("verified", "key-changed", "unverified", "pending"; "self" for this
// user; null for an identifier that only the service or the contact list gave), and the warning
// a reader must see beside it ("not verified", "key changed"), or null. A peer is named by what it
// proved on its connection, or else by the identifier the service registered for that
// connection, marked as not verified; what a peer's messages say about themselves names no one.
import { describePeer, peerRecords } from './mesh.js';
import { KEY_CHANGED, PENDING, UNVERIFIED, VERIFIED, proofOf } from './peer-identity.js';
import { nameOf, ownName } from './person-names.js';
import { registeredIdOf } from './roster.js';
import { userId } from './store.js';

const STATUS_TEXTS = {
  [VERIFIED]: 'verified',
  [KEY_CHANGED]: 'key changed',
  [UNVERIFIED]: 'not verified',
  [PENDING]: 'checking identity\u2026',
};

/** How a proof's status reads beside a name: "verified", "key changed", ... */
export function identityText(status) {
  return STATUS_TEXTS[status];
}

function person(id, name, status) {
  const note = status && status !== VERIFIED ? STATUS_TEXTS[status] : null;
  const base = name ? `${name} (${id})` : String(id || 'Unknown peer');
  return { id, name, text: note ? `${base} (${note})` : base, status, note };
}

/** This user, as their own entries label them. */
export function me() {
  return { id: userId(), name: ownName() || null, text: 'Me', status: 'self', note: null };
}

/** Someone known by identifier: a member as listed, a contact, an inviter. */
export function personById(id) {
  return person(id, nameOf(id), null);
}

/** The peer kept under `peerKey` (see mesh.js), also once it has gone. */
export function peerPerson(peerKey) {
  const proof = proofOf(peerKey);
  const proven = proof.status === VERIFIED || proof.status === KEY_CHANGED;
  const record = peerRecords().get(peerKey);
  // A peer already removed is still named by the connection id its record was kept under.
  const connectionId = record && describePeer(record) ? describePeer(record).connectionId : peerKey;
  const id = proven ? proof.userId : registeredIdOf(connectionId);
  return person(id, id ? nameOf(id) : null, proven ? proof.status : UNVERIFIED);
}

/**
 * The author `id` of a message that `relayer` (a person) passed on: verified when its signature
 * checked against the author's known key, else marked as relayed and not verified.
 */
export function relayedPerson(id, verified, relayer) {
  const name = nameOf(id);
  if (verified) return person(id, name, VERIFIED);
  const note = `relayed by ${relayer.text}, not verified`;
  const base = name ? `${name} (${id})` : String(id);
  return { id, name, text: `${base} (${note})`, status: UNVERIFIED, note };
}
