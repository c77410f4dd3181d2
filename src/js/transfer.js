// File transfer over the peers' channels: files we send (announced on "control", chunks on
// "data", one chunk in flight per peer until its acknowledgement) and files we receive.
import { hideProgress, makeFileEntry, offerDownload, setProgress } from './entries.js';
import { adaptChunkSize, maxMessageSize } from './flow.js';
import { isOpen, peerRecords, sendControl } from './mesh.js';
import { userId } from './store.js';
import { noteFile } from './attention.js';
import { appendEntry } from './history.js';

// Bytes queued on a data channel above which a send pauses.
const BUFFER_THRESHOLD = 4194304;
const BUFFER_WAIT_MS = 50;
const ACK_WAIT_MS = 10;

// Sends per peer record, oldest first; only the first is in flight. A receiver credits chunks
// by order alone, so two files interleaved on one channel would be assembled mixed.
const outgoingSends = new WeakMap();
// Ids of our own transfers that have started; only their acknowledgements count.
const activeTransfers = new Set();
// Files being received, by incomingKey.
const incomingFiles = new Map();
let lastTransferMs = 0;

const isText = (value) => typeof value === 'string';

/** Ids of our own transfers that have started, oldest first. */
export function sentTransferIds() {
  return [...activeTransfers];
}

/** How many announced files are still arriving. */
export function arrivingCount() {
  return incomingFiles.size;
}

// "file-" and a millisecond value; two files chosen together take successive milliseconds.
function nextTransferId() {
  lastTransferMs = Math.max(Date.now(), lastTransferMs + 1);
  return 'file-' + lastTransferMs;
}

function showFile(info, dir, sender) {
  const entry = makeFileEntry(info, dir, sender);
  appendEntry(entry, { own: dir === 'sent' });
  return entry;
}

/** Sends a file to every peer whose control channel is open. */
export function sendFile(file) {
  const info = { name: file.name, size: file.size, type: file.type || '', transferId: nextTransferId() };
  const entry = showFile(info, 'sent', 'Me');
  for (const record of peerRecords().values()) {
    if (!isOpen(record.controlChannel)) continue;
    const queue = outgoingSends.get(record) || [];
    outgoingSends.set(record, queue);
    queue.push({ file, info, entry, offset: 0, reader: null });
    if (queue.length === 1) startSend(record);
  }
}

/** Drops what was waiting to go to a peer that has left. */
export function forgetPeer(record) {
  outgoingSends.delete(record);
}

// Announces the oldest waiting file to the peer and starts its chunks.
function startSend(record) {
  const queue = outgoingSends.get(record);
  if (!queue || queue.length === 0) return;
  const send = queue[0];
  const announced = sendControl(record, {
    type: 'file_meta',
    info: send.info,
    transferId: send.info.transferId,
    senderId: userId(),
  });
  if (!announced) {
    // The peer is going away; nothing more goes to it.
    outgoingSends.delete(record);
    return;
  }
  send.reader = new FileReader();
  activeTransfers.add(send.info.transferId);
  if (send.info.size === 0) {
    setProgress(send.entry, 100);
    hideProgress(send.entry);
    finishSend(record, send);
    return;
  }
  sendNext(record, send);
}

function finishSend(record, send) {
  const queue = outgoingSends.get(record);
  if (!queue || queue[0] !== send) return;
  queue.shift();
  startSend(record);
}

function abandonSends(record) {
  outgoingSends.delete(record);
}

function sendNext(record, send) {
  if (outgoingSends.get(record)?.[0] !== send) return;
  if (send.offset >= send.info.size) return;
  const channel = record.dataChannel;
  if (!channel || channel.readyState === 'closing' || channel.readyState === 'closed') {
    abandonSends(record);
    return;
  }
  if (record.pc.sctp && channel.bufferedAmount > BUFFER_THRESHOLD) {
    setTimeout(() => sendNext(record, send), BUFFER_WAIT_MS);
    return;
  }
  if (!record.ackReceived) {
    setTimeout(() => sendNext(record, send), ACK_WAIT_MS);
    return;
  }
  // The length is fixed here, when the read starts.
  const length = Math.min(record.currentChunkSize, maxMessageSize(record));
  const end = Math.min(send.offset + length, send.info.size);
  send.reader.onload = () => onChunkRead(record, send, send.reader.result);
  send.reader.onerror = () => finishSend(record, send);
  send.reader.readAsArrayBuffer(send.file.slice(send.offset, end));
}

function onChunkRead(record, send, bytes) {
  if (outgoingSends.get(record)?.[0] !== send) return;
  const channel = record.dataChannel;
  if (!isOpen(channel)) {
    abandonSends(record);
    return;
  }
  record.ackReceived = false;
  record.lastAckTime = Date.now();
  try {
    channel.send(bytes);
  } catch {
    // The receiver would credit the next chunks to this file: nothing more goes to this peer.
    record.ackReceived = true;
    abandonSends(record);
    return;
  }
  send.offset += bytes.byteLength;
  setProgress(send.entry, Math.round((send.offset * 100) / send.info.size));
  if (send.offset < send.info.size) {
    sendNext(record, send);
  } else {
    hideProgress(send.entry);
    finishSend(record, send);
  }
}

// Only an acknowledgement of one of our own transfers counts; it is credited to the peer whose
// channel carried it.
export function onAck(tid, remoteId) {
  if (!isText(tid) || !activeTransfers.has(tid)) return;
  const record = peerRecords().get(remoteId);
  if (!record) return;
  record.ackReceived = true;
  adaptChunkSize(record, Date.now() - record.lastAckTime);
}

function isFileInfo(info) {
  return Boolean(info) && isText(info.name) && Number.isSafeInteger(info.size) && info.size >= 0
    && isText(info.type) && isText(info.transferId);
}

// Transfers are kept per sending peer: two peers may announce the same id.
function incomingKey(remoteId, transferId) {
  return remoteId + '\n' + transferId;
}

export function onFileAnnounced(message, remoteId) {
  const { info, transferId, senderId } = message;
  if (!isFileInfo(info) || !isText(transferId) || !isText(senderId)) return;
  const key = incomingKey(remoteId, transferId);
  const transfer = { meta: info, chunks: [], size: 0, peerId: remoteId, transferId, entry: null };
  incomingFiles.set(key, transfer);
  transfer.entry = showFile(info, 'received', senderId);
  noteFile(senderId, info.name);
  // No chunk follows an empty file, so it is complete as announced.
  if (info.size === 0) {
    incomingFiles.delete(key);
    completeFileReceive(new Blob([], { type: info.type }), transfer.entry);
  }
}

// A chunk belongs to the oldest incomplete transfer that its own sender announced.
export function onDataMessage(data, remoteId) {
  if (!data || typeof data.byteLength !== 'number') return;
  let key = null;
  let transfer = null;
  for (const [candidateKey, candidate] of incomingFiles) {
    if (candidate.peerId === remoteId && candidate.size < candidate.meta.size) {
      key = candidateKey;
      transfer = candidate;
      break;
    }
  }
  if (!transfer) return;
  transfer.chunks.push(data);
  transfer.size += data.byteLength;
  setProgress(transfer.entry, Math.round((transfer.size * 100) / transfer.meta.size));
  const record = peerRecords().get(remoteId);
  if (record) sendControl(record, { type: 'ack', tid: transfer.transferId });
  if (transfer.size >= transfer.meta.size) {
    incomingFiles.delete(key);
    const blob = new Blob(transfer.chunks, { type: transfer.meta.type });
    completeFileReceive(blob, transfer.entry);
  }
}

// An entry removed from the history (its view cleared) gets no button.
function completeFileReceive(blob, entry) {
  if (!entry || !entry.isConnected) return;
  hideProgress(entry);
  offerDownload(entry, blob);
}
