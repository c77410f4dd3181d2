// Files we send. Each peer has a queue; the oldest file in it goes, the others wait, since a
// receiver credits chunks by order alone. The file is announced on "control", its chunks go on
// "data" driven by events only: an acknowledgement, the channel's queue draining, a read
// completing. A window of chunks is in flight, and the next slice is read while one is on the wire.
import { chunkLength, maySend, newPace, notePace, onBufferLow, restartPace } from './flow.js';
import { isOpen, peerRecords, sendControl } from './mesh.js';
import { me, peerPerson } from './people.js';
import { userId } from './store.js';
import { announcement, senderCancel } from './transfer-messages.js';
import { addRow, endTransfer, nameRow, newTransfer, setProgress, setRow } from './transfers.js';

// A peer whose acknowledgements stop this long while its channel is open has failed.
const STALL_MS = 30000;
// A running row (bar and text) is redrawn at most this often: each redraw costs a frame, and the
// frames of a redraw per chunk took CPU that the transfer itself wanted. States show at once.
const SHOWN_EVERY_MS = 250;
// Bytes read from the file at once.
const READ_BYTES = 2 * 1024 * 1024;

// Queues by peer key: { record, peerKey, sends, knowsCancel, cutShort, pace }. After a file was
// cut short, cutShort holds the next file's chunks until the receiver has read its announcement.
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

// Our files in the conversation: transfer record -> offer ({ file, info, transfer, sends }).
const offers = new WeakMap();

/** Sends a file to every peer whose control channel is open. */
export function sendFile(file) {
  const info = { name: file.name, size: file.size, type: file.type || '', transferId: nextTransferId() };
  const offer = { file, info, transfer: newTransfer(info, 'sent', me()), sends: [] };
  offers.set(offer.transfer, offer);
  for (const [peerKey, record] of peerRecords()) {
    if (!isOpen(record.controlChannel)) continue;
    const queue = queueOf(peerKey, record);
    const send = newSend(offer, queue, peerKey);
    offer.sends.push(send);
    addRow(offer.transfer, peerKey, peerPerson(peerKey));
    queue.sends.push(send);
    if (queue.sends.length === 1) startSend(queue);
  }
  if (offer.sends.length === 0) endTransfer(offer.transfer, 'done');
}

function queueOf(peerKey, record) {
  let queue = queues.get(peerKey);
  if (!queue || queue.record !== record) {
    queue = { record, peerKey, sends: [], knowsCancel: false, cutShort: false, pace: newPace() };
    queues.set(peerKey, queue);
  }
  return queue;
}

function newSend(offer, queue, peerKey) {
  return {
    offer, queue, peerKey, state: 'waiting', readOffset: 0, sentBytes: 0, ackedBytes: 0, lengths: [],
    ready: [], readyBytes: 0, reader: null, startedAt: 0, lastProgressAt: 0, shownAt: 0, stallTimer: null,
    awaitingRead: false,
    // Cancelled while a peer of the previous release receives: it cannot be told to stop, and
    // would credit our next file's chunks to this one, so the rest still goes, unshown.
    unshown: false,
  };
}

const transferIdOf = (send) => send.offer.info.transferId;
const sizeOf = (send) => send.offer.info.size;

function showRow(send, state, text) {
  setRow(send.offer.transfer, send.peerKey, state, text);
}

// Announces the oldest waiting file to the peer and starts its chunks.
function startSend(queue) {
  const send = queue.sends[0];
  if (!send) return;
  const { info } = send.offer;
  if (!sendControl(queue.record, announcement(info, userId()))) {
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
  // read that cancel, so the chunks wait until it has read this file's announcement.
  send.awaitingRead = queue.cutShort;
  queue.cutShort = false;
  setProgress(send.offer.transfer, send.peerKey, 'sending', 0, 0);
  watchStall(send);
  pump(send);
}

/** The receiver has read the announcement of our file `transferId`: its held chunks may go. */
export function onAnnouncementRead(transferId, peerKey) {
  const queue = queues.get(peerKey);
  const send = queue && queue.sends[0];
  if (!send || transferIdOf(send) !== transferId || !send.awaitingRead) return;
  send.awaitingRead = false;
  pump(send);
}

function pumpPeer(peerKey) {
  const queue = queues.get(peerKey);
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
  onBufferLow(channel, () => pumpPeer(queue.peerKey), queue.pace);
  if (send.awaitingRead) {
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
export function onAck(transferId, peerKey) {
  if (typeof transferId !== 'string' || !announced.has(transferId)) return false;
  const queue = queues.get(peerKey);
  const send = queue && queue.sends[0];
  if (!send || transferIdOf(send) !== transferId || send.lengths.length === 0) return false;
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
  const rate = (send.ackedBytes * 1000) / Math.max(1, now - send.startedAt);
  setProgress(send.offer.transfer, send.peerKey, 'sending', send.ackedBytes, rate);
}

function finishSend(send) {
  if (send.unshown) {
    dequeue(send);
    return;
  }
  endSend(send, 'done', `Sent to ${peerPerson(send.peerKey).text}`, false);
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
  sendControl(send.queue.record, senderCancel(transferIdOf(send), send.sentBytes, userId()));
}

function watchStall(send) {
  send.stallTimer = setTimeout(() => {
    if (send.state !== 'sending') return;
    const idle = Date.now() - send.lastProgressAt;
    if (idle >= STALL_MS) endSend(send, 'failed', 'Failed: connection lost', true);
    else watchStall(send);
  }, Math.max(1, STALL_MS - (Date.now() - send.lastProgressAt)));
}

/** The user cancels our file `transfer` for every receiver still waiting for it or getting it. */
export function cancelOffer(transfer) {
  const offer = offers.get(transfer);
  if (offer) for (const send of offer.sends) cancelSend(send, 'Cancelled by me');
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
export function onReceiverCancel(transferId, peerKey) {
  const queue = queues.get(peerKey);
  if (!queue) return;
  queue.knowsCancel = true;
  const send = queue.sends.find((s) => transferIdOf(s) === transferId && s.state === 'sending');
  if (!send) return;
  tellCancel(send);
  if (send.unshown) dequeue(send);
  else endSend(send, 'cancelled', `Cancelled by ${peerPerson(peerKey).text}`, false);
}

/** The peer runs a page that understands "cancel"; its name is known now too. */
export function onReceiverKnown(peerKey) {
  const queue = queues.get(peerKey);
  if (!queue) return;
  queue.knowsCancel = true;
  for (const send of queue.sends) nameRow(send.offer.transfer, peerKey, peerPerson(peerKey));
}

function failPeer(queue, text) {
  for (const send of queue.sends.splice(0)) {
    clearTimeout(send.stallTimer);
    send.reader = null;
    if (send.unshown) continue;
    showRow(send, 'failed', text);
    send.state = 'failed';
  }
  if (queues.get(queue.peerKey) === queue) queues.delete(queue.peerKey);
}

/** The peer has gone: everything going or waiting to go to it fails at once. */
export function failSendsTo(record, reason) {
  for (const queue of queues.values()) {
    if (queue.record !== record) continue;
    failPeer(queue, reason === 'left' ? `Failed: ${peerPerson(queue.peerKey).text} left` : 'Failed: connection lost');
  }
}
