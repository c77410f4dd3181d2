// File transfer over the peers' channels: the door that the control messages, the data channel
// and the mesh use. Sending and receiving each live in their own module.
import { clearStoredFiles } from './file-store.js';
import { describePeer } from './mesh.js';
import { failReceivesFrom, onSenderCancel } from './transfer-receive.js';
import { failSendsTo, onAccept, onReceiverCancel, onReceiverKnown } from './transfer-send.js';

export { arrivingCount, onDataMessage, onFileAnnounced } from './transfer-receive.js';
export { onAck, sendFile, sentTransferIds } from './transfer-send.js';

/** Frees the files of an earlier run before anything arrives. */
export function startTransfers() {
  return clearStoredFiles();
}

/**
 * "accept" and "cancel" on "control". A sender's cancel says how many bytes it sent, a
 * receiver's does not: two peers' transfer ids can be equal, so that tells whose file it is.
 */
export function onTransferControl(message, remoteId) {
  if (typeof message.tid !== 'string') return;
  onReceiverKnown(remoteId);
  if (message.type === 'accept') onAccept(message.tid, remoteId);
  else if ('sent' in message) onSenderCancel(message, remoteId);
  else onReceiverCancel(message.tid, remoteId);
}

/** A peer has gone ("left" the room, or its connection "closed"): its transfers fail at once. */
export function forgetPeer(record, reason) {
  failSendsTo(record, reason);
  const peer = describePeer(record);
  if (peer) failReceivesFrom(peer.key, reason);
}
