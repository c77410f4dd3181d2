// Keeps each peer's control messages within its limit; a peer that keeps going over it is
// disconnected, once, with a line in the history, and is not connected again while this page lives.
import { makeControlLimit } from './control-limit.js';
import { makeNoticeEntry } from './entries.js';
import { appendEntry } from './history.js';
import { describePeer, disconnectPeer } from './mesh.js';
import { senderLabel } from './peer-identity.js';

// Limits by peer record key.
const limits = new Map();
// Messages already on their way from a peer that was cut off are not read.
const CUT_OFF = Object.freeze({ admit: () => 'drop' });

/** Whether a control message from the peer under `key` is to be handled. */
export function admitControl(key) {
  let limit = limits.get(key);
  if (!limit) {
    limit = makeControlLimit();
    limits.set(key, limit);
  }
  const verdict = limit.admit();
  if (verdict === 'flood') cutOff(key);
  return verdict === 'pass';
}

function cutOff(key) {
  const name = senderLabel(key).text;
  if (disconnectPeer(key)) appendEntry(makeNoticeEntry(`${name} sent too many messages and was disconnected`));
  limits.set(key, CUT_OFF);
}

/** The peer's record is gone: a later peer under the same key starts afresh. */
export function forgetLimit(record) {
  const peer = describePeer(record);
  if (peer) limits.delete(peer.key);
}
