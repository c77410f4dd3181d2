// Keeps each peer's control messages within its limit; a peer that keeps going over it is
// disconnected, once, with a line in the conversation, and is not connected again while this
// page lives.
import { makeControlLimit } from './control-limit.js';
import { addNotice } from './conversation.js';
import { describePeer, disconnectPeer } from './mesh.js';
import { peerPerson } from './people.js';

// Limits by peer key.
const limits = new Map();
// Messages already on their way from a peer that was cut off are not read.
const CUT_OFF = Object.freeze({ admit: () => 'drop' });

/** Whether a control message of `bytes` from the peer `peerKey` is to be handled. */
export function admitControl(peerKey, bytes) {
  let limit = limits.get(peerKey);
  if (!limit) {
    limit = makeControlLimit();
    limits.set(peerKey, limit);
  }
  const verdict = limit.admit(bytes);
  if (verdict === 'flood') cutOff(peerKey);
  return verdict === 'pass';
}

function cutOff(peerKey) {
  const name = peerPerson(peerKey).text;
  if (disconnectPeer(peerKey)) addNotice(`${name} sent too many messages and was disconnected`);
  limits.set(peerKey, CUT_OFF);
}

/** The peer's record is gone: a later peer under the same key starts afresh. */
export function forgetLimit(record) {
  const peer = describePeer(record);
  if (peer) limits.delete(peer.peerKey);
}
