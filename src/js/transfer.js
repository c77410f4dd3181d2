// File transfer over the peers' channels: the door that the control router, the data channel,
// the mesh and the user's actions use. Sending and receiving each live in their own module.
import { clearStoredFiles } from './file-store.js';
import { describePeer } from './mesh.js';
import { isSenderCancel, transferIdOf } from './transfer-messages.js';
import { cancelReceive, failReceivesFrom, onSenderCancel } from './transfer-receive.js';
import {
  cancelOffer, failSendsTo, onAnnouncementRead, onReceiverCancel, onReceiverKnown,
} from './transfer-send.js';

export { arrivingCount, onDataMessage, onFileAnnounced } from './transfer-receive.js';
export { onAck, sendFile, sentTransferIds } from './transfer-send.js';

/** Frees the files of an earlier run before anything arrives. */
export function startTransfers() {
  return clearStoredFiles();
}

/**
 * "accept" (the announcement was read) and "cancel" on "control". A sender's cancel says how
 * many bytes it sent, a receiver's does not: two peers' transfer ids can be equal, so that tells
 * whose file it is.
 */
export function onTransferControl(message, peerKey) {
  const transferId = transferIdOf(message);
  if (transferId === null) return;
  onReceiverKnown(peerKey);
  if (message.type === 'accept') onAnnouncementRead(transferId, peerKey);
  else if (isSenderCancel(message)) onSenderCancel(transferId, message, peerKey);
  else onReceiverCancel(transferId, peerKey);
}

/** The user pressed Cancel on the file `record` of the conversation. */
export function cancelTransfer(record) {
  if (record.dir === 'sent') cancelOffer(record);
  else cancelReceive(record);
}

/** A peer has gone ("left" the room, or its connection "closed"): its transfers fail at once. */
export function forgetPeer(record, reason) {
  failSendsTo(record, reason);
  const peer = describePeer(record);
  if (peer) failReceivesFrom(peer.peerKey, reason);
}
