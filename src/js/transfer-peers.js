// Who is at the other end of each peer connection: a sender names itself in its announcement, a
// receiver of this release when it accepts or cancels, and the connection's own negotiation
// may have told it already.
import { describePeer, peerRecords } from './mesh.js';

// User identifiers by the peer's connection id.
const names = new Map();

/** Records `id` (a peer's own claim, shown as text only) for the connection `remoteId`. */
export function notePeerName(remoteId, id) {
  if (typeof id === 'string' && id !== '') names.set(remoteId, id);
}

/** The peer's identifier, or "a peer" while it has not said (a page of the previous release). */
export function peerName(remoteId) {
  const record = peerRecords().get(remoteId);
  const described = record && describePeer(record);
  return names.get(remoteId) || (described && described.userId) || 'a peer';
}

