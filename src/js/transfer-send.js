// Files we send. Each peer has a queue; the oldest file in it goes, the others wait, since a
// receiver credits chunks by order alone. The file is announced on "control", its chunks go on
// "data" driven by events only: an acknowledgement, the channel's queue draining, a read
// completing. A window of chunks is in flight, and the next slice is read while one is on the wire.
import { chunkLength, maySend, newPace, notePace, onBufferLow, restartPace } from './flow.js';
import { appendEntry } from './history.js';
import { isOpen, peerRecords, sendControl } from './mesh.js';
import { userId } from './store.js';
import {
  addTransferRow, endTransferEntry, makeTransferEntry, nameTransferRow, progressText, setTransferRow,
} from './transfer-entry.js';
import { peerName } from './transfer-peers.js';

// A peer whose acknowledgements stop this long while its channel is open has failed.
const STALL_MS = 30000;
// A running row (bar and text) is redrawn at most this often: each redraw costs a frame, and the
// frames of a redraw per chunk took CPU that the transfer itself wanted. States show at once.
const SHOWN_EVERY_MS = 250;
// Bytes read from the file at once.
const READ_BYTES = 2 * 1024 * 1024;

// Queues by the peer's connection id: { record, sends, knowsCancel, cutShort }. After a file
// was cut short, cutShort holds the next file's chunks until the receiver accepts that file.
const queues = new Map();
// Ids of our own transfers that have been announced; only their acknowledgements count.
const announced = new Set();
let lastTransferMs = 0;

/** Ids of our own transfers that have been announced, oldest first. */
export function sentTransferIds() {
  return [...announced];
}

// "file-" and a millisecond value; two files chosen together take successive milliseconds.
function nextTransferId() {
  lastTransferMs = Math.max(Date.now(), lastTransferMs + 1);
  return 'file-' + lastTransferMs;
}

/** Sends a file to every peer whose control channel is open. */
export function sendFile(file) {
  const info = { name: file.name, size: file.size, type: file.type || '', transferId: nextTransferId() };
  const offer = { file, info, entry: null, sends: [] };
  offer.entry = makeTransferEntry(info, 'sent', 'Me', () => cancelOffer(offer));
  appendEntry(offer.entry, { own: true });
  for (const [remoteId, record] of peerRecords()) {
    if (!isOpen(record.controlChannel)) continue;
    const queue = queueOf(remoteId, record);
    const send = newSend(offer, queue, remoteId);
    offer.sends.push(send);
    addTransferRow(offer.entry, remoteId, peerName(remoteId));
    queue.sends.push(send);
    if (queue.sends.length === 1) startSend(queue);
  }
  if (offer.sends.length === 0) endTransferEntry(offer.entry, 'done');
}

function queueOf(remoteId, record) {
  let queue = queues.get(remoteId);
  if (!queue || queue.record !== record) {
    queue = { record, remoteId, sends: [], knowsCancel: false, cutShort: false, pace: newPace() };
    queues.set(remoteId, queue);
  }
  return queue;
}

function newSend(offer, queue, remoteId) {
  return {
    offer, queue, remoteId, state: 'waiting', readOffset: 0, sentBytes: 0, ackedBytes: 0, lengths: [],
    ready: [], readyBytes: 0, reader: null, startedAt: 0, lastProgressAt: 0, shownAt: 0, stallTimer: null,
    awaitingAccept: false,
    // Cancelled while a peer of the previous release receives: it cannot be told to stop, and
    // would credit our next file's chunks to this one, so the rest still goes, unshown.
    unshown: false,
  };
}

const tidOf = (send) => send.offer.info.transferId;
const sizeOf = (send) => send.offer.info.size;

function showRow(send, state, text, percent) {
  setTransferRow(send.offer.entry, send.remoteId, state, text, percent);
}

// Announces the oldest waiting file to the peer and starts its chunks.
function startSend(queue) {
  const send = queue.sends[0];
  if (!send) return;
  const { info } = send.offer;
  if (!sendControl(queue.record, { type: 'file_meta', info, transferId: info.transferId, senderId: userId() })) {
    failPeer(queue, 'Failed: connection lost');
    return;
  }
  announced.add(info.transferId);
  send.state = 'sending';
  send.startedAt = Date.now();
  send.lastProgressAt = send.startedAt;
  restartPace(queue.pace);
  if (info.size === 0) {
    finishSend(send);
    return;
  }
  // The receiver learns where a cut-short file ends from our cancel on "control", while this
  // file's chunks go on "data": the two channels may overtake each other, and a chunk that came
  // first would be counted as the old file's. The receiver accepts this file only after it has
  // read that cancel, so the chunks wait for the acceptance.
  send.awaitingAccept = queue.cutShort;
  queue.cutShort = false;
  showRow(send, 'sending', progressText(0, info.size, 0), 0);
  watchStall(send);
  pump(send);
}

/** The receiver has read the announcement of our file `tid`: its held chunks may go. */
export function onAccept(tid, remoteId) {
  const queue = queues.get(remoteId);
  const send = queue && queue.sends[0];
  if (!send || tidOf(send) !== tid || !send.awaitingAccept) return;
  send.awaitingAccept = false;
  pump(send);
}

function pumpPeer(remoteId) {
  const queue = queues.get(remoteId);
  if (queue && queue.sends[0]) pump(queue.sends[0]);
}

// Puts chunks on the wire while the window and the channel's queue allow.
function pump(send) {
  const { queue } = send;
  if (queue.sends[0] !== send || send.state !== 'sending') return;
  const channel = queue.record.dataChannel;
  if (!isOpen(channel)) {
    failPeer(queue, 'Failed: connection lost');
    return;
  }
  onBufferLow(channel, () => pumpPeer(queue.remoteId), queue.pace);
  if (send.awaitingAccept) {
    readAhead(send);
    return;
  }
  while (send.sentBytes < sizeOf(send) && maySend(send.sentBytes - send.ackedBytes, channel, queue.pace)) {
    const chunk = send.ready.shift();
    if (!chunk) break;
    send.readyBytes -= chunk.byteLength;
    try {
      channel.send(chunk);
    } catch {
      failPeer(queue, 'Failed: connection lost');
      return;
    }
    send.sentBytes += chunk.byteLength;
    send.lengths.push(chunk.byteLength);
    readAhead(send);
  }
  readAhead(send);
}

// Reads the next slice of the file, cut into chunks, while less than a slice is ready and no
// read is under way. Each read is a trip to the browser process, so a slice holds many chunks.
function readAhead(send) {
  if (send.reader || send.readyBytes >= READ_BYTES || send.readOffset >= sizeOf(send)) return;
  const end = Math.min(send.readOffset + READ_BYTES, sizeOf(send));
  const reader = new FileReader();
  send.reader = reader;
  reader.onload = () => {
    if (send.reader !== reader) return;
    send.reader = null;
    const slice = reader.result;
    const length = chunkLength(send.queue.record, send.queue.pace);
    for (let at = 0; at < slice.byteLength; at += length) {
      send.ready.push(new Uint8Array(slice, at, Math.min(length, slice.byteLength - at)));
    }
    send.readyBytes += slice.byteLength;
    pump(send);
  };
  reader.onerror = () => {
    if (send.reader === reader) endSend(send, 'failed', 'Failed: the file could not be read', true);
  };
  reader.readAsArrayBuffer(send.offer.file.slice(send.readOffset, end));
  send.readOffset = end;
}

/**
 * An acknowledgement of one of our own transfers counts for the peer whose channel carried it.
 * Returns whether it acknowledged a chunk that was waiting for it.
 */
export function onAck(tid, remoteId) {
  if (typeof tid !== 'string' || !announced.has(tid)) return false;
  const queue = queues.get(remoteId);
  const send = queue && queue.sends[0];
  if (!send || tidOf(send) !== tid || send.lengths.length === 0) return false;
  const length = send.lengths.shift();
  send.ackedBytes += length;
  send.lastProgressAt = Date.now();
  notePace(queue.pace, length, send.lastProgressAt);
  if (send.ackedBytes >= sizeOf(send)) {
    finishSend(send);
    return true;
  }
  if (!send.unshown) showProgress(send);
  pump(send);
  return true;
}

function showProgress(send) {
  const now = Date.now();
  if (now - send.shownAt < SHOWN_EVERY_MS) return;
  send.shownAt = now;
  const percent = Math.floor((send.ackedBytes * 100) / sizeOf(send));
  const rate = (send.ackedBytes * 1000) / Math.max(1, now - send.startedAt);
  showRow(send, 'sending', progressText(send.ackedBytes, sizeOf(send), rate), percent);
}

function finishSend(send) {
  if (send.unshown) {
    dequeue(send);
    return;
  }
  endSend(send, 'done', `Sent to ${peerName(send.remoteId)}`, false);
}

// Ends a send in a final state and lets the peer's next file go.
function endSend(send, state, text, tellPeer) {
  if (send.unshown) {
    dequeue(send);
    return;
  }
  if (tellPeer && send.state === 'sending') tellCancel(send);
  showRow(send, state, text);
  send.state = state;
  dequeue(send);
}

function dequeue(send) {
  clearTimeout(send.stallTimer);
  send.reader = null;
  send.ready = [];
  const { queue } = send;
  const index = queue.sends.indexOf(send);
  if (index < 0) return;
  queue.sends.splice(index, 1);
  if (index === 0) startSend(queue);
}

function tellCancel(send) {
  // A receiver of the previous release ignores this and takes the whole file: nothing to hold.
  if (send.queue.knowsCancel) send.queue.cutShort = true;
  sendControl(send.queue.record, { type: 'cancel', tid: tidOf(send), sent: send.sentBytes, senderId: userId() });
}

function watchStall(send) {
  send.stallTimer = setTimeout(() => {
    if (send.state !== 'sending') return;
    const idle = Date.now() - send.lastProgressAt;
    if (idle >= STALL_MS) endSend(send, 'failed', 'Failed: connection lost', true);
    else watchStall(send);
  }, Math.max(1, STALL_MS - (Date.now() - send.lastProgressAt)));
}

// The user cancels the file for every receiver still waiting for it or getting it.
function cancelOffer(offer) {
  for (const send of offer.sends) cancelSend(send, 'Cancelled by me');
}

function cancelSend(send, text) {
  if (send.state === 'waiting') {
    endSend(send, 'cancelled', text, false);
  } else if (send.state === 'sending' && !send.unshown) {
    tellCancel(send);
    if (send.queue.knowsCancel) {
      endSend(send, 'cancelled', text, false);
    } else {
      send.unshown = true;
      showRow(send, 'cancelled', text);
    }
  }
}

/** A receiver cancelled or refused one of our files; the answer tells it how much was sent. */
export function onReceiverCancel(tid, remoteId) {
  const queue = queues.get(remoteId);
  if (!queue) return;
  queue.knowsCancel = true;
  const send = queue.sends.find((s) => tidOf(s) === tid && s.state === 'sending');
  if (!send) return;
  tellCancel(send);
  if (send.unshown) dequeue(send);
  else endSend(send, 'cancelled', `Cancelled by ${peerName(remoteId)}`, false);
}

/** The peer runs a page that understands "cancel"; its name is known now too. */
export function onReceiverKnown(remoteId) {
  const queue = queues.get(remoteId);
  if (!queue) return;
  queue.knowsCancel = true;
  for (const send of queue.sends) nameTransferRow(send.offer.entry, remoteId, peerName(remoteId));
}

function failPeer(queue, text) {
  for (const send of queue.sends.splice(0)) {
    clearTimeout(send.stallTimer);
    send.reader = null;
    if (send.unshown) continue;
    showRow(send, 'failed', text);
    send.state = 'failed';
  }
  if (queues.get(queue.remoteId) === queue) queues.delete(queue.remoteId);
}

/** The peer has gone: everything going or waiting to go to it fails at once. */
export function failSendsTo(record, reason) {
  for (const queue of queues.values()) {
    if (queue.record !== record) continue;
    failPeer(queue, reason === 'left' ? `Failed: ${peerName(queue.remoteId)} left` : 'Failed: connection lost');
  }
}
