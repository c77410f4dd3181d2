// Files we receive. Each announced file gets a transfer record; its chunks go to the file store
// as they arrive, and each is acknowledged, so the sender's window, not this page, bounds what
// is held.
// A chunk belongs to the oldest announced file of its own sender that still expects bytes.
import {
  appendChunk, bytesInMemory, finishFile, freeBytes, openFile, removeFile, whenWritten,
} from './file-store.js';
import { peerRecords, sendControl } from './mesh.js';
import { peerPerson } from './people.js';
import { userId } from './store.js';
import {
  acknowledgement, announcementRead, readAnnouncement, receiverCancel, sentBytesOf,
} from './transfer-messages.js';
import { addRow, newTransfer, offerFile, setProgress, setRow } from './transfers.js';

// Acknowledgements wait while more than this is received and not yet on disk, so a disk slower
// than the link slows the sender instead of filling memory.
const HOLD_ACKS_ABOVE = 16 * 1024 * 1024;
// A running row (bar and text) is redrawn at most this often: each redraw costs a frame, and the
// frames of a redraw per chunk took CPU that the transfer itself wanted. States show at once.
const SHOWN_EVERY_MS = 250;

// Files arriving, per sending peer's key, oldest first: { info, transferId, peerKey, sender,
// fileId, state, received, expect, record }. A file is "receiving", or "draining" once
// cancelled: its remaining chunks are still counted (and dropped) so that the next file's chunks
// are credited to the next file. `record` is its transfer record in the conversation.
const arriving = new Map();
// Their files in the conversation: transfer record -> the file arriving.
const receiving = new WeakMap();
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

function showRow(transfer, state, text, percent) {
  setRow(transfer.record, transfer.peerKey, state, text, percent);
}

/** A file announced by the peer `peerKey`: its record, its row, and the announcement read. */
export function onFileAnnounced(message, peerKey) {
  const announced = readAnnouncement(message);
  if (!announced) return;
  const { info, transferId } = announced;
  const from = peerPerson(peerKey);
  const transfer = {
    info, transferId, peerKey, sender: from.text, fileId: `${Date.now()}-${nextFileId++}`, state: 'receiving',
    received: 0, expect: info.size, startedAt: Date.now(), shownAt: 0, record: null,
  };
  transfer.record = newTransfer(info, 'received', from);
  receiving.set(transfer.record, transfer);
  addRow(transfer.record, peerKey, from);
  tell(transfer, announcementRead(transferId, userId()));
  if (info.size === 0) {
    openFile(transfer.fileId);
    complete(transfer);
    return;
  }
  listOf(peerKey).push(transfer);
  openFile(transfer.fileId, () => failStoring(transfer));
  setProgress(transfer.record, peerKey, 'receiving', 0, 0);
  refuseIfTooLarge(transfer);
}

function listOf(peerKey) {
  if (!arriving.has(peerKey)) arriving.set(peerKey, []);
  return arriving.get(peerKey);
}

function tell(transfer, message) {
  const record = peerRecords().get(transfer.peerKey);
  return Boolean(record) && sendControl(record, message);
}

async function refuseIfTooLarge(transfer) {
  const free = await freeBytes();
  const { size } = transfer.info;
  if ((size <= largestFile && size <= free) || transfer.state !== 'receiving') return;
  const why = size > largestFile ? 'larger than the largest file set to receive' : 'larger than the space left for files';
  stopReceiving(transfer, 'cancelled', `Refused: ${why}`);
  tell(transfer, receiverCancel(transfer.transferId, userId(), 'too-large'));
}

// Storage refused a part: the sender stops as on a cancel, and what was stored is freed.
function failStoring(transfer) {
  if (transfer.state !== 'receiving') return;
  stopReceiving(transfer, 'failed', 'Failed: the file could not be stored');
  tell(transfer, receiverCancel(transfer.transferId, userId()));
}

/** The user cancels their file `record` while it arrives. */
export function cancelReceive(record) {
  const transfer = receiving.get(record);
  if (!transfer || transfer.state !== 'receiving') return;
  stopReceiving(transfer, 'cancelled', 'Cancelled by me');
  tell(transfer, receiverCancel(transfer.transferId, userId()));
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
  const list = arriving.get(transfer.peerKey) || [];
  const index = list.indexOf(transfer);
  if (index >= 0) list.splice(index, 1);
}

/** The sender cancelled, or answered our cancel with how many bytes it had sent. */
export function onSenderCancel(transferId, message, peerKey) {
  const transfer = (arriving.get(peerKey) || []).find((t) => t.transferId === transferId);
  if (!transfer) return;
  const sent = sentBytesOf(message, transfer.received, transfer.info.size);
  if (sent !== null) transfer.expect = sent;
  if (transfer.state === 'receiving') stopReceiving(transfer, 'cancelled', `Cancelled by ${transfer.sender}`);
  else dropIfDrained(transfer);
}

export function onDataMessage(data, peerKey) {
  if (!data || typeof data.byteLength !== 'number') return;
  const list = arriving.get(peerKey);
  const transfer = list && list[0];
  if (!transfer) return;
  if (transfer.received + data.byteLength > transfer.expect) {
    // More than announced: the file is not what was promised, and no more is taken for it.
    list.shift();
    if (transfer.state === 'receiving') {
      transfer.state = 'failed';
      removeFile(transfer.fileId);
      showRow(transfer, 'failed', `Failed: ${transfer.sender} sent more than announced`);
      tell(transfer, receiverCancel(transfer.transferId, userId()));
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
  const ack = { peerKey: transfer.peerKey, message: acknowledgement(transfer.transferId) };
  if (heldAcks.length > 0 || bytesInMemory() > HOLD_ACKS_ABOVE) heldAcks.push(ack);
  else sendAck(ack);
}

function sendAck({ peerKey, message }) {
  const record = peerRecords().get(peerKey);
  if (record) sendControl(record, message);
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

/** The sender has gone: its files fail at once and their partial storage is freed. */
export function failReceivesFrom(peerKey, reason) {
  const list = arriving.get(peerKey) || [];
  arriving.delete(peerKey);
  for (const transfer of list) {
    if (transfer.state !== 'receiving') continue;
    transfer.state = 'failed';
    removeFile(transfer.fileId);
    showRow(transfer, 'failed', reason === 'left' ? `Failed: ${transfer.sender} left` : 'Failed: connection lost');
  }
}
