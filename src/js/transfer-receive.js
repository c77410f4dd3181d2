// Files we receive. A batch is offered first and shown as an offer; nothing is stored and no
// chunk acknowledged until the user accepts. Each accepted file gets a transfer record; its
// chunks go to the file store as they arrive, and each is acknowledged, so the sender's window,
// not this page, bounds what is held.
// Chunks of offered files name their file by number. A peer of the previous release sends files
// unasked: its announcement is shown as an offer all the same, and its first chunk is held,
// unacknowledged, so its stop-and-wait sender waits for the answer; its chunks belong to the
// oldest announced file of that peer that still expects bytes.
import {
  appendChunk, bytesInMemory, finishFile, freeBytes, openFile, removeFile, whenWritten,
} from './file-store.js';
import { peerRecords, sendControl } from './mesh.js';
import { isOfThisRelease } from './peer-release.js';
import { peerPerson } from './people.js';
import { contacts, userId } from './store.js';
import {
  acknowledgement, announcementRead, offerAnswer, offerSeen, readAnnouncement, readNumberedChunk, readOffer,
  receiverCancel, sentBytesOf,
} from './transfer-messages.js';
import {
  addRow, endOffer, newOffer, newTransfer, offerFile, setProgress, setRow,
} from './transfers.js';

// Acknowledgements wait while more than this is received and not yet on disk, so a disk slower
// than the link slows the sender instead of filling memory.
const HOLD_ACKS_ABOVE = 16 * 1024 * 1024;
// A running row (bar and text) is redrawn at most this often: each redraw costs a frame, and the
// frames of a redraw per chunk took CPU that the transfer itself wanted. States show at once.
const SHOWN_EVERY_MS = 250;
// An offer nobody answers ends after this long (its sender's ends too).
const OFFER_EXPIRES_MS = 10 * 60 * 1000;
// Bytes of an unanswered announced file held in memory: a sender of the previous release sends
// one chunk and waits; one that sends more than a window before the answer is not waiting.
const HELD_BEFORE_ANSWER = 4 * 1024 * 1024;

// Announced files of previous-release senders, per peer key, oldest first: { info, transferId,
// peerKey, sender, fileId, state, received, expect, record, held, offer }. A file is "offered"
// (its chunks held) until answered, then "receiving", or "draining" once cancelled or declined:
// its remaining chunks are still counted, acknowledged and dropped, so that the next file's
// chunks are credited to the next file.
const arriving = new Map();
// Accepted files of offers, by peer key and file number: the same fields, and `n`.
const numbered = new Map();
// Offers awaiting an answer, by peer key and offer id: { offerId, peerKey, from, files, record,
// timer, legacy }; `legacy` is the announced file of a previous-release sender.
const pendingOffers = new Map();
// Bare chunks of a previous-release sender that came before their file's announcement (the two
// channels are not ordered with each other), by peer key: { chunks, bytes }.
const early = new Map();
// Their files in the conversation: transfer record -> the file arriving; offer record -> offer.
const receiving = new WeakMap();
const offerOfRecord = new WeakMap();
const heldAcks = [];
let largestFile = Infinity;
let autoAcceptBytes = null;
let nextFileId = 0;

whenWritten(releaseAcks);

const numberKey = (peerKey, n) => `${peerKey}\n${n}`;
const offerKey = (peerKey, offerId) => `${peerKey}\n${offerId}`;

/** How many accepted files are still arriving. */
export function arrivingCount() {
  let count = 0;
  for (const list of arriving.values()) count += list.filter((t) => t.state === 'receiving').length;
  for (const transfer of numbered.values()) if (transfer.state === 'receiving') count += 1;
  return count;
}

/** Files larger than `bytes` are refused when offered. */
export function setLargestFile(bytes) {
  largestFile = bytes;
}

/** Offers from verified contacts of at most `bytes` in all are accepted unasked; null: never. */
export function setAutoAccept(bytes) {
  autoAcceptBytes = bytes;
}

function tell(peerKey, message) {
  const record = peerRecords().get(peerKey);
  return Boolean(record) && sendControl(record, message);
}

function showRow(transfer, state, text, percent) {
  setRow(transfer.record, transfer.peerKey, state, text, percent);
}

function newArrival(info, transferId, peerKey, from) {
  return {
    info, transferId, peerKey, sender: from.text, from, fileId: `${Date.now()}-${nextFileId++}`, state: 'offered',
    received: 0, expect: info.size, startedAt: 0, shownAt: 0, record: null, held: [], heldBytes: 0, offer: null,
  };
}

// The file's entry in the conversation, made when it is accepted or ends unasked.
function ensureRecord(transfer) {
  if (transfer.record) return;
  const asked = Boolean(transfer.offer && transfer.offer.record);
  transfer.record = newTransfer(transfer.info, 'received', transfer.from, asked);
  receiving.set(transfer.record, transfer);
  addRow(transfer.record, transfer.peerKey, transfer.from);
}

// Why a file cannot be taken at all, or null.
function refusal(size, free) {
  if (size > largestFile) return 'larger than the largest file set to receive';
  if (size > free) return 'larger than the space left for files';
  return null;
}

// A refused file has an entry of its own that says why; the sender is told.
function refuse(transfer, why) {
  ensureRecord(transfer);
  showRow(transfer, 'cancelled', `Refused: ${why}`);
  tell(transfer.peerKey, receiverCancel(transfer.transferId, userId(), 'too-large'));
}

function mayAcceptUnasked(peerKey, total) {
  if (autoAcceptBytes === null || total > autoAcceptBytes) return false;
  const person = peerPerson(peerKey);
  return person.status === 'verified' && contacts().includes(person.id);
}

/** A batch offered by the peer `peerKey`: refused files end at once, the rest wait for the user. */
export async function onFileOffer(message, peerKey) {
  const read = readOffer(message);
  if (!read) return;
  const key = offerKey(peerKey, read.offerId);
  if (pendingOffers.has(key)) return;
  tell(peerKey, offerSeen(read.offerId));
  const from = peerPerson(peerKey);
  const offer = { offerId: read.offerId, peerKey, from, files: [], record: null, timer: null, legacy: null };
  pendingOffers.set(key, offer);
  const free = await freeBytes();
  if (pendingOffers.get(key) !== offer) return;
  for (const info of read.files) {
    const file = newArrival(info, info.transferId, peerKey, from);
    file.n = info.n;
    file.offer = offer;
    const why = refusal(info.size, free);
    if (why) refuse(file, why);
    else offer.files.push(file);
  }
  presentOffer(offer, key);
}

// Shows what is left of an offer, or takes it unasked where the user said so.
function presentOffer(offer, key) {
  if (offer.files.length === 0) {
    pendingOffers.delete(key);
    if (!offer.legacy) tell(offer.peerKey, offerAnswer(offer.offerId, [], [], userId()));
    return;
  }
  const total = offer.files.reduce((sum, file) => sum + file.info.size, 0);
  if (mayAcceptUnasked(offer.peerKey, total)) {
    accept(offer);
    return;
  }
  offer.record = newOffer(offer.files.map((file) => file.info), total, offer.from);
  offerOfRecord.set(offer.record, offer);
  // Its sender gives up at the same time, on its own clock: nothing is said.
  offer.timer = setTimeout(() => {
    if (pendingOffers.get(key) !== offer) return;
    if (offer.legacy) decline(offer, 'expired', 'Not answered in time');
    else closeOffer(offer, 'expired', 'Not answered in time');
  }, OFFER_EXPIRES_MS);
}

/** The user answered the offer `record`: `yes` accepts every file in it, else none. */
export function answerOffer(record, yes) {
  const offer = offerOfRecord.get(record);
  if (!offer || pendingOffers.get(offerKey(offer.peerKey, offer.offerId)) !== offer) return;
  if (yes) accept(offer);
  else decline(offer, 'declined', 'Declined');
}

function closeOffer(offer, state, text) {
  pendingOffers.delete(offerKey(offer.peerKey, offer.offerId));
  clearTimeout(offer.timer);
  if (offer.record) endOffer(offer.record, state, text);
}

function accept(offer) {
  closeOffer(offer, 'accepted', 'Accepted');
  if (offer.legacy) {
    startReceiving(offer.legacy);
    if (offer.legacy.info.size === 0) complete(offer.legacy);
    releaseHeld(offer.legacy);
    return;
  }
  // A number still in use by a running file of this peer cannot name another one.
  const [taken, clash] = partition(offer.files, (file) => !numbered.has(numberKey(file.peerKey, file.n)));
  tell(offer.peerKey, offerAnswer(offer.offerId, taken.map((f) => f.transferId), clash.map((f) => f.transferId), userId()));
  for (const file of taken) {
    startReceiving(file);
    if (file.info.size === 0) complete(file);
    else numbered.set(numberKey(file.peerKey, file.n), file);
  }
}

function partition(list, test) {
  return [list.filter(test), list.filter((item) => !test(item))];
}

function decline(offer, state, text) {
  closeOffer(offer, state, text);
  const legacy = offer.legacy;
  if (!legacy) {
    tell(offer.peerKey, offerAnswer(offer.offerId, [], offer.files.map((file) => file.transferId), userId()));
    return;
  }
  // A sender of the previous release cannot be stopped: the rest of its file is taken and dropped,
  // so that its next file is credited to the next file. One of this release stops on our cancel.
  legacy.state = 'draining';
  tell(legacy.peerKey, receiverCancel(legacy.transferId, userId()));
  releaseHeld(legacy);
  dropIfDrained(legacy);
}

function startReceiving(transfer) {
  ensureRecord(transfer);
  transfer.state = 'receiving';
  transfer.startedAt = Date.now();
  if (transfer.info.size === 0) {
    openFile(transfer.fileId);
    return;
  }
  openFile(transfer.fileId, () => failStoring(transfer));
  setProgress(transfer.record, transfer.peerKey, 'receiving', 0, 0);
}

/** A file announced unasked by the peer `peerKey` (a sender of the previous release). */
export async function onFileAnnounced(message, peerKey) {
  const announced = readAnnouncement(message);
  if (!announced) return;
  const { info, transferId } = announced;
  const transfer = newArrival(info, transferId, peerKey, peerPerson(peerKey));
  tell(peerKey, announcementRead(transferId, userId()));
  const offer = { offerId: `announced:${transferId}:${transfer.fileId}`, peerKey, from: transfer.from, files: [transfer], record: null, timer: null, legacy: transfer };
  transfer.offer = offer;
  const key = offerKey(peerKey, offer.offerId);
  pendingOffers.set(key, offer);
  if (info.size > 0) {
    listOf(peerKey).push(transfer);
    const before = early.get(peerKey);
    early.delete(peerKey);
    if (before) for (const chunk of before.chunks) onDataMessage(chunk, peerKey);
  }
  const free = await freeBytes();
  if (transfer.state !== 'offered' || pendingOffers.get(key) !== offer) return;
  const why = refusal(info.size, free);
  if (why) {
    pendingOffers.delete(key);
    transfer.state = 'draining';
    refuse(transfer, why);
    releaseHeld(transfer);
    dropIfDrained(transfer);
    return;
  }
  presentOffer(offer, key);
}

function listOf(peerKey) {
  if (!arriving.has(peerKey)) arriving.set(peerKey, []);
  return arriving.get(peerKey);
}

// Storage refused a part: the sender stops as on a cancel, and what was stored is freed.
function failStoring(transfer) {
  if (transfer.state !== 'receiving') return;
  stopReceiving(transfer, 'failed', 'Failed: the file could not be stored');
  tell(transfer.peerKey, receiverCancel(transfer.transferId, userId()));
}

/** The user cancels their file `record` while it arrives. */
export function cancelReceive(record) {
  const transfer = receiving.get(record);
  if (!transfer || transfer.state !== 'receiving') return;
  stopReceiving(transfer, 'cancelled', 'Cancelled by me');
  tell(transfer.peerKey, receiverCancel(transfer.transferId, userId()));
}

// Frees what was stored. Later chunks of an announced file are counted and dropped; those of an
// offered file name it, and are dropped once it is forgotten.
function stopReceiving(transfer, state, text) {
  transfer.state = 'draining';
  removeFile(transfer.fileId);
  showRow(transfer, state, text);
  if (transfer.n === undefined) dropIfDrained(transfer);
  else forgetNumbered(transfer);
}

function forgetNumbered(transfer) {
  const key = numberKey(transfer.peerKey, transfer.n);
  if (numbered.get(key) === transfer) numbered.delete(key);
}

function dropIfDrained(transfer) {
  if (transfer.received < transfer.expect) return;
  const list = arriving.get(transfer.peerKey) || [];
  const index = list.indexOf(transfer);
  if (index >= 0) list.splice(index, 1);
}

function offersOf(peerKey) {
  return [...pendingOffers.values()].filter((offer) => offer.peerKey === peerKey);
}

/** The sender cancelled, or answered our cancel with how many bytes it had sent. */
export function onSenderCancel(transferId, message, peerKey) {
  const legacy = (arriving.get(peerKey) || []).find((t) => t.transferId === transferId);
  if (legacy) {
    const sent = sentBytesOf(message, legacy.received, legacy.info.size);
    if (sent !== null) legacy.expect = sent;
    if (legacy.state === 'offered') {
      closeOffer(legacy.offer, 'cancelled', `Cancelled by ${legacy.sender}`);
      legacy.state = 'draining';
      releaseHeld(legacy);
    }
    if (legacy.state === 'receiving') stopReceiving(legacy, 'cancelled', `Cancelled by ${legacy.sender}`);
    else dropIfDrained(legacy);
    return;
  }
  const running = [...numbered.values()].find((t) => t.peerKey === peerKey && t.transferId === transferId);
  if (running) {
    if (running.state === 'receiving') stopReceiving(running, 'cancelled', `Cancelled by ${running.sender}`);
    return;
  }
  // A file still offered is withdrawn; the offer ends with its last file.
  for (const offer of offersOf(peerKey)) {
    if (offer.legacy) continue;
    const index = offer.files.findIndex((file) => file.transferId === transferId);
    if (index < 0) continue;
    offer.files.splice(index, 1);
    if (offer.files.length === 0) closeOffer(offer, 'cancelled', `Cancelled by ${offer.from.text}`);
  }
}

export function onDataMessage(data, peerKey) {
  if (!data || typeof data.byteLength !== 'number') return;
  const list = arriving.get(peerKey);
  if (list && list.length > 0) {
    onAnnouncedChunk(list, data);
    return;
  }
  if (!isOfThisRelease(peerRecords().get(peerKey))) {
    holdEarly(data, peerKey);
    return;
  }
  const chunk = readNumberedChunk(data);
  const transfer = chunk && numbered.get(numberKey(peerKey, chunk.n));
  if (!transfer) return;
  if (transfer.received + chunk.bytes.byteLength > transfer.expect) {
    overrun(transfer);
    return;
  }
  takeChunk(transfer, chunk.bytes);
}

// A bare chunk with no file announced yet waits for its announcement, unacknowledged; a sender
// that sends more than a window of them is not waiting for one.
function holdEarly(data, peerKey) {
  const held = early.get(peerKey) || { chunks: [], bytes: 0 };
  if (held.bytes + data.byteLength > HELD_BEFORE_ANSWER) return;
  held.chunks.push(data);
  held.bytes += data.byteLength;
  early.set(peerKey, held);
}

// A chunk of a previous-release sender: the oldest file of that peer that expects bytes.
function onAnnouncedChunk(list, data) {
  const transfer = list[0];
  if (transfer.received + transfer.heldBytes + data.byteLength > transfer.expect) {
    list.shift();
    overrun(transfer);
    return;
  }
  if (transfer.state === 'offered') {
    // Held unacknowledged: the sender waits until the user answers.
    transfer.held.push(data);
    transfer.heldBytes += data.byteLength;
    if (transfer.heldBytes > HELD_BEFORE_ANSWER) {
      list.shift();
      endUnanswered(transfer, 'failed', `Failed: ${transfer.sender} sent before the file was accepted`);
    }
    return;
  }
  takeChunk(transfer, data);
}

// More than announced: the file is not what was promised, and no more is taken for it.
function overrun(transfer) {
  const was = transfer.state;
  if (transfer.n !== undefined) forgetNumbered(transfer);
  if (was === 'offered') {
    endUnanswered(transfer, 'failed', `Failed: ${transfer.sender} sent more than announced`);
  } else if (was === 'receiving') {
    transfer.state = 'failed';
    removeFile(transfer.fileId);
    showRow(transfer, 'failed', `Failed: ${transfer.sender} sent more than announced`);
  } else {
    return;
  }
  tell(transfer.peerKey, receiverCancel(transfer.transferId, userId()));
}

// An announced file ends before the user answered: its offer goes, its own entry says why.
function endUnanswered(transfer, state, text) {
  transfer.held = [];
  transfer.heldBytes = 0;
  transfer.state = state;
  if (transfer.offer) closeOffer(transfer.offer, state, text);
  ensureRecord(transfer);
  showRow(transfer, state, text);
}

// The chunks held while the user had not answered are taken now: stored if accepted, else dropped.
function releaseHeld(transfer) {
  const held = transfer.held;
  transfer.held = [];
  transfer.heldBytes = 0;
  for (const chunk of held) takeChunk(transfer, chunk);
}

// Counts and acknowledges a chunk; stores it while the file is wanted.
function takeChunk(transfer, bytes) {
  transfer.received += bytes.byteLength;
  acknowledge(transfer);
  if (transfer.state !== 'receiving') {
    if (transfer.n === undefined) dropIfDrained(transfer);
    return;
  }
  appendChunk(transfer.fileId, bytes);
  if (transfer.received === transfer.expect) {
    if (transfer.n === undefined) dropIfDrained(transfer);
    else forgetNumbered(transfer);
    complete(transfer);
  } else {
    showProgress(transfer);
  }
}

function acknowledge(transfer) {
  const ack = { peerKey: transfer.peerKey, message: acknowledgement(transfer.transferId) };
  if (heldAcks.length > 0 || bytesInMemory() > HOLD_ACKS_ABOVE) heldAcks.push(ack);
  else sendAck(ack);
}

function sendAck({ peerKey, message }) {
  tell(peerKey, message);
}

function releaseAcks() {
  while (heldAcks.length > 0 && bytesInMemory() <= HOLD_ACKS_ABOVE) sendAck(heldAcks.shift());
}

function showProgress(transfer) {
  const now = Date.now();
  if (now - transfer.shownAt < SHOWN_EVERY_MS) return;
  transfer.shownAt = now;
  const rate = (transfer.received * 1000) / Math.max(1, now - transfer.startedAt);
  setProgress(transfer.record, transfer.peerKey, 'receiving', transfer.received, rate);
}

async function complete(transfer) {
  transfer.state = 'finishing';
  showRow(transfer, 'receiving', undefined, 100);
  const blob = await finishFile(transfer.fileId, transfer.info.type);
  if (transfer.state !== 'finishing') return;
  if (!blob) {
    transfer.state = 'failed';
    removeFile(transfer.fileId);
    showRow(transfer, 'failed', 'Failed: the file could not be stored');
    return;
  }
  transfer.state = 'done';
  showRow(transfer, 'done', 'Received');
  offerFile(transfer.record, blob);
}

/** The sender has gone: its files and offers fail at once and their partial storage is freed. */
export function failReceivesFrom(peerKey, reason) {
  early.delete(peerKey);
  const list = arriving.get(peerKey) || [];
  arriving.delete(peerKey);
  const files = [...list];
  for (const [key, transfer] of numbered) {
    if (transfer.peerKey !== peerKey) continue;
    numbered.delete(key);
    files.push(transfer);
  }
  for (const transfer of files) {
    if (transfer.state !== 'receiving') continue;
    transfer.state = 'failed';
    removeFile(transfer.fileId);
    showRow(transfer, 'failed', reason === 'left' ? `Failed: ${transfer.sender} left` : 'Failed: connection lost');
  }
  for (const offer of offersOf(peerKey)) {
    if (offer.legacy) offer.legacy.state = 'failed';
    closeOffer(offer, 'failed', reason === 'left' ? `${offer.from.text} left` : 'Connection lost');
  }
}
