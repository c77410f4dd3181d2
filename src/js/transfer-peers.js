// Who is at the other end of each peer connection, as transfers name it: the identity the peer
// proved, or the identifier the service registered for it marked as not verified. What a
// peer's messages say about themselves names no one.
import { senderLabel } from './peer-identity.js';

/** The peer's label for transfer entries and rows. */
export function peerName(remoteId) {
  return senderLabel(remoteId).text;
}
