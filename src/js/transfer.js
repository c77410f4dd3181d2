// File transfer over the peers' channels: the door that the control router, the data channel,
// the mesh and the user's actions use. Sending and receiving each live in their own module.
import { clearStoredFiles } from './file-store.js';
import { describePeer } from './mesh.js';
import { isSenderCancel, offerIdOf, transferIdOf } from './transfer-messages.js';
import { cancelReceive, failReceivesFrom, onFileOffer, onSenderCancel } from './transfer-receive.js';
import {
  cancelOffer, failSendsTo, onAnnouncementRead, onOfferAnswer, onPeerOfThisRelease, onReceiverCancel,
  onReceiverKnown,
} from './transfer-send.js';

export {
  answerOffer, arrivingCount, onDataMessage, onFileAnnounced, setAutoAccept,
} from './transfer-receive.js';
export {
  onAck, onPeerOfThisRelease, sendFile, sendFiles, sentTransferIds,
} from './transfer-send.js';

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

/** "file-offer", "offer-seen" and "offer-answer" on "control". */
export function onOfferControl(message, peerKey) {
  const offerId = offerIdOf(message);
  if (offerId === null) return;
  onPeerOfThisRelease(peerKey);
  if (message.type === 'file-offer') onFileOffer(message, peerKey);
  else if (message.type === 'offer-answer') onOfferAnswer(message, offerId, peerKey);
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
