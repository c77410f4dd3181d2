// Who is this: every place that shows a person asks here. A person is { id, text, status }: the
// identifier (null when none is known), the text to show for them, and how sure that is
// ("verified", "key-changed", "unverified", "pending"; "self" for this user; null for an
// identifier that only the service or the contact list gave). A peer is named by what it
// proved on its connection, or else by the identifier the service registered for that
// connection, marked as not verified; what a peer's messages say about themselves names no one.
import { describePeer, peerRecords } from './mesh.js';
import { KEY_CHANGED, PENDING, UNVERIFIED, VERIFIED, proofOf } from './peer-identity.js';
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

/** This user, as their own entries label them. */
export function me() {
  return { id: userId(), text: 'Me', status: 'self' };
}

/** Someone known by identifier alone: a member as listed, a contact, an inviter. */
export function personById(id) {
  return { id, text: String(id), status: null };
}

/** The peer kept under `peerKey` (see mesh.js), also once it has gone. */
export function peerPerson(peerKey) {
  const proof = proofOf(peerKey);
  const proven = proof.status === VERIFIED || proof.status === KEY_CHANGED;
  const record = peerRecords().get(peerKey);
  // A peer already removed is still named by the connection id its record was kept under.
  const connectionId = record && describePeer(record) ? describePeer(record).connectionId : peerKey;
  const id = proven ? proof.userId : registeredIdOf(connectionId);
  const status = proven ? proof.status : UNVERIFIED;
  const name = id || 'Unknown peer';
  const text = status === VERIFIED ? name : `${name} (${STATUS_TEXTS[status]})`;
  return { id, text, status };
}
