// The file transfer's messages on a peer's "control" channel, as they travel, with their checks.
// The code says "transfer id" (`transferId`) throughout; the wire spells it `transferId` in
// "file_meta" and `tid` in the others, and keeps the word "accept" for what means "the
// announcement was read" (a receiver sends it at once, by itself, not when a user accepts).
// The chunks themselves go on "data" as bare binary messages.

// An acknowledgement is about 60 characters; no longer text can be one.
export const LONGEST_ACK = 256;

const isText = (value) => typeof value === 'string';

/** Announces a file; its chunks follow on "data". */
export function announcement(info, senderId) {
  return { type: 'file_meta', info, transferId: info.transferId, senderId };
}

/** One chunk of `transferId` received. */
export function acknowledgement(transferId) {
  return { type: 'ack', tid: transferId };
}

/** The receiver has read the announcement of `transferId`. */
export function announcementRead(transferId, senderId) {
  return { type: 'accept', tid: transferId, senderId };
}

/** The sender stops `transferId` after `sentBytes`, or answers the receiver's cancel with them. */
export function senderCancel(transferId, sentBytes, senderId) {
  return { type: 'cancel', tid: transferId, sent: sentBytes, senderId };
}

/** The receiver cancels or refuses `transferId`; `reason` is "too-large" for a refused size. */
export function receiverCancel(transferId, senderId, reason) {
  return reason ? { type: 'cancel', tid: transferId, senderId, reason } : { type: 'cancel', tid: transferId, senderId };
}

function isFileInfo(info) {
  return Boolean(info) && isText(info.name) && Number.isSafeInteger(info.size) && info.size >= 0
    && isText(info.type) && isText(info.transferId);
}

/** An announcement's { info, transferId }, or null when it is not a well-formed one. */
export function readAnnouncement(message) {
  const { info, transferId } = message;
  return isFileInfo(info) && isText(transferId) ? { info, transferId } : null;
}

/** The transfer id a "ack", "accept" or "cancel" names, or null. */
export function transferIdOf(message) {
  return isText(message.tid) ? message.tid : null;
}

/** Whether a "cancel" comes from the file's sender (it says how much was sent) or its receiver. */
export function isSenderCancel(message) {
  return 'sent' in message;
}

/** The bytes a sender's cancel says it sent, if that is a count that fits `received`..`size`. */
export function sentBytesOf(message, received, size) {
  const { sent } = message;
  return Number.isSafeInteger(sent) && sent >= received && sent <= size ? sent : null;
}
