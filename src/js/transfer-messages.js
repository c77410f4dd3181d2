// The file transfer's messages on a peer's "control" channel, as they travel, with their checks.
// The code says "transfer id" (`transferId`) throughout; the wire spells it `transferId` in
// "file_meta" and `tid` in the others, and keeps the word "accept" for what means "the
// announcement was read" (a receiver sends it at once, by itself, not when a user accepts).
// A peer of the previous release sends files unasked: "file_meta", then bare chunks on "data"
// credited in order. Between pages of this release a batch of files is offered first
// ("file-offer"), read at once ("offer-seen"), and answered when the user answers
// ("offer-answer"); only accepted files' chunks go, each led by its file's number, so files of
// different batches run side by side and no chunk depends on the order of the two channels.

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

// The number that leads each chunk of an offered file: 4 bytes, big-endian.
export const CHUNK_HEADER_BYTES = 4;
// Files in one offer, and the longest name taken: more is not a batch a person chose.
export const MOST_FILES_OFFERED = 1000;
const LONGEST_NAME = 1024;

/** Offers the files `files` ({ transferId, name, size, type, n }) as the batch `offerId`. */
export function fileOffer(offerId, files, senderId) {
  const total = files.reduce((sum, file) => sum + file.size, 0);
  return { type: 'file-offer', oid: offerId, files, total, senderId };
}

/** The receiver has read the offer `offerId`: it is a page that answers offers. */
export function offerSeen(offerId) {
  return { type: 'offer-seen', oid: offerId };
}

/** The user's answer to `offerId`: the transfer ids accepted and those declined. */
export function offerAnswer(offerId, accepted, declined, senderId) {
  return { type: 'offer-answer', oid: offerId, accept: accepted, decline: declined, senderId };
}

/** A chunk of the offered file number `n`: its number, then its bytes. */
export function numberedChunk(n, bytes) {
  const chunk = new Uint8Array(CHUNK_HEADER_BYTES + bytes.byteLength);
  new DataView(chunk.buffer).setUint32(0, n);
  chunk.set(bytes, CHUNK_HEADER_BYTES);
  return chunk;
}

/** { n, bytes } of a numbered chunk, or null when it is too short to be one. */
export function readNumberedChunk(data) {
  if (data.byteLength < CHUNK_HEADER_BYTES) return null;
  const view = ArrayBuffer.isView(data) ? data : new Uint8Array(data);
  const n = new DataView(view.buffer, view.byteOffset, CHUNK_HEADER_BYTES).getUint32(0);
  return { n, bytes: new Uint8Array(view.buffer, view.byteOffset + CHUNK_HEADER_BYTES, view.byteLength - CHUNK_HEADER_BYTES) };
}

const isNumber = (n) => Number.isSafeInteger(n) && n >= 0 && n <= 0xffffffff;

/** An offer's { offerId, files }, or null when it is not a well-formed one. */
export function readOffer(message) {
  const { oid, files } = message;
  if (!isText(oid) || oid.length > LONGEST_NAME || !Array.isArray(files)) return null;
  if (files.length === 0 || files.length > MOST_FILES_OFFERED) return null;
  const read = files.map((file) => (isFileInfo(file) && isNumber(file.n) && file.name.length <= LONGEST_NAME
    ? { name: file.name, size: file.size, type: file.type, transferId: file.transferId, n: file.n } : null));
  if (read.includes(null)) return null;
  if (new Set(read.map((f) => f.n)).size !== read.length) return null;
  if (new Set(read.map((f) => f.transferId)).size !== read.length) return null;
  return { offerId: oid, files: read };
}

/** The offer id an "offer-seen" or "offer-answer" names, or null. */
export function offerIdOf(message) {
  return isText(message.oid) ? message.oid : null;
}

/** An answer's { accepted, declined } transfer ids (lists of texts), or null. */
export function readAnswer(message) {
  const texts = (list) => (Array.isArray(list) && list.every(isText) ? list : null);
  const accepted = texts(message.accept);
  const declined = texts(message.decline);
  return accepted && declined ? { accepted, declined } : null;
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
