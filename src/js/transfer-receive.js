// Files we receive. Each announced file gets an entry; its chunks go to the file store as they
// arrive, and each is acknowledged, so the sender's window, not this page, bounds what is held.
// A chunk belongs to the oldest announced file of its own sender that still expects bytes.
import { noteFile } from './attention.js';
import { appendEntry } from './history.js';
import { peerRecords, sendControl } from './mesh.js';
import { userId } from './store.js';
import {
  appendChunk, bytesInMemory, finishFile, freeBytes, openFile, removeFile, whenWritten,
} from './file-store.js';
import { addTransferRow, makeTransferEntry, offerDownload, progressText, setTransferRow } from './transfer-entry.js';
import { peerName } from './transfer-peers.js';

// Acknowledgements wait while more than this is received and not yet on disk, so a disk slower
// than the link slows the sender instead of filling memory.
const HOLD_ACKS_ABOVE = 16 * 1024 * 1024;
// A running row (bar and text) is redrawn at most this often: each redraw costs a frame, and the
// frames of a redraw per chunk took CPU that the transfer itself wanted. States show at once.
const SHOWN_EVERY_MS = 250;

// Files arriving, per sending peer's connection id, oldest first. A file is "receiving", or
// "draining" once cancelled: its remaining chunks are still counted (and dropped) so that the
// next file's chunks are credited to the next file.
const arriving = new Map();
const heldAcks = [];
let largestFile = Infinity;
let nextFileId = 0;

whenWritten(releaseAcks);

/** How many announced files are still arriving. */
export function arrivingCount() {
  let count = 0;
  for (const list of arriving.values()) count += list.filter((t) => t.state === 'receiving').length;
  return count;
}

/** Files larger than `bytes` are refused at announcement. */
export function setLargestFile(bytes) {
  largestFile = bytes;
}

const isText = (value) => typeof value === 'string';

function isFileInfo(info) {
  return Boolean(info) && isText(info.name) && Number.isSafeInteger(info.size) && info.size >= 0
    && isText(info.type) && isText(info.transferId);
}

function showRow(transfer, state, text, percent) {
  setTransferRow(transfer.entry, transfer.remoteId, state, text, percent);
}

export function onFileAnnounced(message, remoteId) {
  const { info, transferId } = message;
  if (!isFileInfo(info) || !isText(transferId)) return;
  const sender = peerName(remoteId);
  const transfer = {
    info, tid: transferId, remoteId, sender, fileId: `${Date.now()}-${nextFileId++}`, state: 'receiving',
    received: 0, expect: info.size, startedAt: Date.now(), shownAt: 0, entry: null,
  };
  transfer.entry = makeTransferEntry(info, 'received', sender, () => cancelByMe(transfer));
  addTransferRow(transfer.entry, remoteId, sender);
  appendEntry(transfer.entry);
  noteFile(sender, info.name);
  tell(transfer, { type: 'accept', tid: transferId, senderId: userId() });
  if (info.size === 0) {
    openFile(transfer.fileId);
    complete(transfer);
    return;
  }
  listOf(remoteId).push(transfer);
  openFile(transfer.fileId, () => failStoring(transfer));
  showRow(transfer, 'receiving', progressText(0, info.size, 0), 0);
  refuseIfTooLarge(transfer);
}

function listOf(remoteId) {
  if (!arriving.has(remoteId)) arriving.set(remoteId, []);
  return arriving.get(remoteId);
}

function tell(transfer, message) {
  const record = peerRecords().get(transfer.remoteId);
  return Boolean(record) && sendControl(record, message);
}

async function refuseIfTooLarge(transfer) {
  const free = await freeBytes();
  const { size } = transfer.info;
  if ((size <= largestFile && size <= free) || transfer.state !== 'receiving') return;
  const why = size > largestFile ? 'larger than the largest file set to receive' : 'larger than the space left for files';
  stopReceiving(transfer, 'cancelled', `Refused: ${why}`);
  tell(transfer, { type: 'cancel', tid: transfer.tid, senderId: userId(), reason: 'too-large' });
}

// Storage refused a part: the sender stops as on a cancel, and what was stored is freed.
function failStoring(transfer) {
  if (transfer.state !== 'receiving') return;
  stopReceiving(transfer, 'failed', 'Failed: the file could not be stored');
  tell(transfer, { type: 'cancel', tid: transfer.tid, senderId: userId() });
}

function cancelByMe(transfer) {
  if (transfer.state !== 'receiving') return;
  stopReceiving(transfer, 'cancelled', 'Cancelled by me');
  tell(transfer, { type: 'cancel', tid: transfer.tid, senderId: userId() });
}

// Frees what was stored; later chunks of this file are counted and dropped.
function stopReceiving(transfer, state, text) {
  transfer.state = 'draining';
  removeFile(transfer.fileId);
  showRow(transfer, state, text);
  dropIfDrained(transfer);
}

function dropIfDrained(transfer) {
  if (transfer.received < transfer.expect) return;
  const list = arriving.get(transfer.remoteId) || [];
  const index = list.indexOf(transfer);
  if (index >= 0) list.splice(index, 1);
}

/** The sender cancelled, or answered our cancel with how many bytes it had sent. */
export function onSenderCancel(message, remoteId) {
  const transfer = (arriving.get(remoteId) || []).find((t) => t.tid === message.tid);
  if (!transfer) return;
  const sent = message.sent;
  if (Number.isSafeInteger(sent) && sent >= transfer.received && sent <= transfer.info.size) transfer.expect = sent;
  if (transfer.state === 'receiving') stopReceiving(transfer, 'cancelled', `Cancelled by ${transfer.sender}`);
  else dropIfDrained(transfer);
}

export function onDataMessage(data, remoteId) {
  if (!data || typeof data.byteLength !== 'number') return;
  const list = arriving.get(remoteId);
  const transfer = list && list[0];
  if (!transfer) return;
  if (transfer.received + data.byteLength > transfer.expect) {
    // More than announced: the file is not what was promised, and no more is taken for it.
    list.shift();
    if (transfer.state === 'receiving') {
      transfer.state = 'failed';
      removeFile(transfer.fileId);
      showRow(transfer, 'failed', `Failed: ${transfer.sender} sent more than announced`);
      tell(transfer, { type: 'cancel', tid: transfer.tid, senderId: userId() });
    }
    return;
  }
  transfer.received += data.byteLength;
  acknowledge(transfer);
  if (transfer.state !== 'receiving') {
    dropIfDrained(transfer);
    return;
  }
  appendChunk(transfer.fileId, data);
  if (transfer.received === transfer.expect) {
    list.shift();
    complete(transfer);
  } else {
    showProgress(transfer);
  }
}

function acknowledge(transfer) {
  const ack = { remoteId: transfer.remoteId, message: { type: 'ack', tid: transfer.tid } };
  if (heldAcks.length > 0 || bytesInMemory() > HOLD_ACKS_ABOVE) heldAcks.push(ack);
  else sendAck(ack);
}

function sendAck({ remoteId, message }) {
  const record = peerRecords().get(remoteId);
  if (record) sendControl(record, message);
}

function releaseAcks() {
  while (heldAcks.length > 0 && bytesInMemory() <= HOLD_ACKS_ABOVE) sendAck(heldAcks.shift());
}

function showProgress(transfer) {
  const now = Date.now();
  if (now - transfer.shownAt < SHOWN_EVERY_MS) return;
  transfer.shownAt = now;
  const percent = Math.floor((transfer.received * 100) / transfer.info.size);
  const rate = (transfer.received * 1000) / Math.max(1, now - transfer.startedAt);
  showRow(transfer, 'receiving', progressText(transfer.received, transfer.info.size, rate), percent);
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
  // An entry removed from the history (its view cleared) gets no button.
  if (transfer.entry.isConnected) offerDownload(transfer.entry, blob);
}

/** The sender has gone: its files fail at once and their partial storage is freed. */
export function failReceivesFrom(remoteId, reason) {
  const list = arriving.get(remoteId) || [];
  arriving.delete(remoteId);
  for (const transfer of list) {
    if (transfer.state !== 'receiving') continue;
    transfer.state = 'failed';
    removeFile(transfer.fileId);
    showRow(transfer, 'failed', reason === 'left' ? `Failed: ${transfer.sender} left` : 'Failed: connection lost');
  }
}
