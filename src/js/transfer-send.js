// Files we send. The files chosen together are one batch, offered to each peer of this release
// before any byte goes; what it accepts runs in a lane of its own, one file after another, each
// chunk led by its file's number, so the lanes of different batches run side by side. A peer of
// the previous release cannot answer an offer: its files go as they always did, one lane per
// peer, announced and credited in order. Chunks go on "data" driven by events only: an
// acknowledgement, the channel's queue draining, a read completing. A window of chunks per file
// is in flight, and the next slice is read while one is on the wire.
import { chunkLength, maySend, newPace, notePace, onBufferLow, restartPace } from './flow.js';
import { isOpen, peerRecords, sendControl } from './mesh.js';
import { PENDING, isHeld, proofOf } from './peer-identity.js';
import { isOfThisRelease, noteThisRelease } from './peer-release.js';
import { me, peerPerson } from './people.js';
import { userId } from './store.js';
import {
  CHUNK_HEADER_BYTES, MOST_FILES_OFFERED, announcement, fileOffer, numberedChunk, readAnswer, senderCancel,
} from './transfer-messages.js';
import { addRow, endTransfer, nameRow, newTransfer, setProgress, setRow } from './transfers.js';

// A peer whose acknowledgements stop this long while its channel is open has failed.
const STALL_MS = 30000;
// A running row (bar and text) is redrawn at most this often: each redraw costs a frame, and the
// frames of a redraw per chunk took CPU that the transfer itself wanted. States show at once.
const SHOWN_EVERY_MS = 250;
// Bytes read from the file at once.
const READ_BYTES = 2 * 1024 * 1024;
// An offer nobody answers ends after this long, on both sides.
export const OFFER_EXPIRES_MS = 10 * 60 * 1000;
// While a peer's identity check is pending we cannot yet tell whether it answers offers: this
// is how often we look again.
const RECHECK_MS = 250;

// Peers by peer key: { record, peerKey, kind, knowsCancel, cutShort, pace, legacy, lanes,
// batches, recheck }. `kind` is "offers" for a page that answers offers, "previous" for one of
// the previous release, null while unknown. `legacy` is the one lane of a previous-release peer;
// `lanes` the running lanes of accepted batches; `batches` the offers awaiting an answer, by id.
// After a file was cut short on the legacy lane, cutShort holds the next file's chunks until the
// receiver has read its announcement.
const peers = new Map();
// Ids of our own transfers that have been started; only their acknowledgements count.
const announced = new Set();
let lastTransferMs = 0;
let lastNumber = 0;

/** Ids of our own transfers that have been started, oldest first. */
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

/** Sends one file to every peer whose control channel is open. */
export function sendFile(file) {
  sendFiles([file]);
}

/** Sends the files chosen, dropped or pasted together, as one batch. */
export function sendFiles(files) {
  const items = [...files].map((file) => {
    const info = { name: file.name, size: file.size, type: file.type || '', transferId: nextTransferId() };
    lastNumber = (lastNumber + 1) % 0x100000000;
    const item = { file, info, n: lastNumber, transfer: newTransfer(info, 'sent', me()), sends: [] };
    offers.set(item.transfer, item);
    return item;
  });
  if (items.length === 0) return;
  const offerId = items[0].info.transferId;
  for (const [peerKey, record] of peerRecords()) {
    // A member whose key changed gets nothing until the user accepts the new key.
    if (!isOpen(record.controlChannel) || isHeld(record)) continue;
    const peer = peerOf(peerKey, record);
    const sends = items.map((item) => {
      const send = newSend(item, peer);
      item.sends.push(send);
      addRow(item.transfer, peerKey, peerPerson(peerKey));
      return send;
    });
    if (peer.kind === 'previous') queueLegacy(peer, sends);
    else offerBatch(peer, offerId, sends);
  }
  for (const item of items) if (item.sends.length === 0) endTransfer(item.transfer, 'done');
}

function peerOf(peerKey, record) {
  let peer = peers.get(peerKey);
  if (!peer || peer.record !== record) {
    if (peer) clearTimeout(peer.recheck);
    peer = {
      record, peerKey, kind: null, knowsCancel: false, cutShort: false, pace: newPace(),
      legacy: null, lanes: new Set(), batches: new Map(), recheck: null,
    };
    peers.set(peerKey, peer);
  }
  return peer;
}

function newSend(item, peer) {
  return {
    offer: item, peer, lane: null, batch: null, state: 'waiting', readOffset: 0, sentBytes: 0, ackedBytes: 0,
    lengths: [], ready: [], readyBytes: 0, reader: null, startedAt: 0, lastProgressAt: 0, shownAt: 0,
    stallTimer: null, awaitingRead: false,
    // Cancelled while a peer of the previous release receives: it cannot be told to stop, and
    // would credit our next file's chunks to this one, so the rest still goes, unshown.
    unshown: false,
  };
}

const transferIdOf = (send) => send.offer.info.transferId;
const sizeOf = (send) => send.offer.info.size;

function showRow(send, state, text) {
  setRow(send.offer.transfer, send.peer.peerKey, state, text);
}

// Offers the batch. A peer not yet known to answer offers gets it too (a page of the previous
// release ignores it); once it shows itself to be of the previous release, the files go unasked.
function offerBatch(peer, offerId, sends) {
  const files = sends.map((send) => ({ ...send.offer.info, n: send.offer.n }));
  if (!sendControl(peer.record, fileOffer(offerId, files, userId()))) {
    for (const send of sends) send.state = 'failed';
    for (const send of sends) showRow(send, 'failed', 'Failed: connection lost');
    return;
  }
  const batch = { offerId, peer, sends, timer: null };
  for (const send of sends) {
    send.batch = batch;
    send.state = 'offered';
    showRow(send, 'offered', 'Offered, waiting for an answer');
  }
  batch.timer = setTimeout(() => expireBatch(batch), OFFER_EXPIRES_MS);
  peer.batches.set(offerId, batch);
  if (peer.kind === null) decideKind(peer);
}

// Whether the peer answers offers: it has said something only this release says, or its
// identity check ended without a hello (a page of the previous release).
function decideKind(peer) {
  clearTimeout(peer.recheck);
  peer.recheck = null;
  if (peer.kind !== null || peers.get(peer.peerKey) !== peer) return;
  if (isOfThisRelease(peer.record)) {
    peer.kind = 'offers';
    return;
  }
  if (proofOf(peer.peerKey).status === PENDING) {
    peer.recheck = setTimeout(() => decideKind(peer), RECHECK_MS);
    return;
  }
  peer.kind = 'previous';
  for (const batch of [...peer.batches.values()]) {
    clearTimeout(batch.timer);
    peer.batches.delete(batch.offerId);
    const sends = batch.sends.filter((send) => send.state === 'offered');
    for (const send of sends) {
      send.batch = null;
      send.state = 'waiting';
      showRow(send, 'waiting', 'Waiting');
    }
    queueLegacy(peer, sends);
  }
}

/** The peer said something only a page of this release says: it answers offers. */
export function onPeerOfThisRelease(peerKey) {
  noteThisRelease(peerKey);
  const peer = peers.get(peerKey);
  if (peer && peer.kind === null) decideKind(peer);
}

function queueLegacy(peer, sends) {
  if (sends.length === 0) return;
  if (!peer.legacy) peer.legacy = { peer, sends: [], numbered: false };
  const lane = peer.legacy;
  const idle = lane.sends.length === 0;
  for (const send of sends) send.lane = lane;
  lane.sends.push(...sends);
  if (idle) startSend(lane);
}

// The receiver's offer expires on its own clock; an answer that crosses this end is refused
// when it comes (see onOfferAnswer).
function expireBatch(batch) {
  const { peer } = batch;
  peer.batches.delete(batch.offerId);
  for (const send of batch.sends) {
    if (send.state === 'offered') endSend(send, 'expired', `No answer from ${peerPerson(peer.peerKey).text}`, false);
  }
}

/** The receiver answered our offer `offerId`: accepted files go, declined ones end. */
export function onOfferAnswer(message, offerId, peerKey) {
  const peer = peers.get(peerKey);
  const batch = peer && peer.batches.get(offerId);
  const answer = readAnswer(message);
  if (!answer) return;
  if (!batch) {
    // Expired or cancelled here meanwhile: the receiver must not wait for these files.
    const record = peerRecords().get(peerKey);
    for (const transferId of answer.accepted.slice(0, MOST_FILES_OFFERED)) {
      if (record) sendControl(record, senderCancel(transferId, 0, userId()));
    }
    return;
  }
  onPeerOfThisRelease(peerKey);
  peer.batches.delete(offerId);
  clearTimeout(batch.timer);
  const accepted = [];
  for (const send of batch.sends) {
    if (send.state !== 'offered') continue;
    send.batch = null;
    if (answer.accepted.includes(transferIdOf(send))) {
      send.state = 'waiting';
      showRow(send, 'waiting', 'Waiting');
      accepted.push(send);
    } else {
      endSend(send, 'declined', `Declined by ${peerPerson(peerKey).text}`, false);
    }
  }
  if (accepted.length === 0) return;
  const lane = { peer, sends: accepted, numbered: true };
  for (const send of accepted) send.lane = lane;
  peer.lanes.add(lane);
  startSend(lane);
}

// Starts the lane's oldest file: announced first on the legacy lane, at once on an accepted one.
function startSend(lane) {
  const send = lane.sends[0];
  const { peer } = lane;
  if (!send) {
    peer.lanes.delete(lane);
    return;
  }
  const { info } = send.offer;
  if (!lane.numbered && !sendControl(peer.record, announcement(info, userId()))) {
    failPeer(peer, 'Failed: connection lost');
    return;
  }
  announced.add(info.transferId);
  send.state = 'sending';
  send.startedAt = Date.now();
  send.lastProgressAt = send.startedAt;
  restartPace(peer.pace);
  if (info.size === 0) {
    finishSend(send);
    return;
  }
  // On the legacy lane the receiver learns where a cut-short file ends from our cancel on
  // "control", while this file's chunks go on "data": the two channels may overtake each other,
  // and a chunk that came first would be counted as the old file's. A receiver of this release
  // accepts this file only after it has read that cancel, so the chunks wait until it has read
  // this file's announcement. Numbered chunks name their file and need no such wait.
  send.awaitingRead = !lane.numbered && peer.cutShort;
  if (!lane.numbered) peer.cutShort = false;
  setProgress(send.offer.transfer, peer.peerKey, 'sending', 0, 0);
  watchStall(send);
  pump(send);
}

/** The receiver has read the announcement of our file `transferId`: its held chunks may go. */
export function onAnnouncementRead(transferId, peerKey) {
  const peer = peers.get(peerKey);
  const send = peer && peer.legacy && peer.legacy.sends[0];
  if (!send || transferIdOf(send) !== transferId || !send.awaitingRead) return;
  send.awaitingRead = false;
  pump(send);
}

function runningSends(peer) {
  const lanes = peer.legacy ? [peer.legacy, ...peer.lanes] : [...peer.lanes];
  return lanes.map((lane) => lane.sends[0]).filter((send) => send && send.state === 'sending');
}

// Puts chunks on the wire while the windows and the channel's queue allow, one chunk of each
// running file in turn: the channel's queue is shared, and the file pumped first would
// otherwise refill it each time it drains, so that a later batch waited for it after all.
function pumpPeer(peerKey) {
  const peer = peers.get(peerKey);
  if (!peer) return;
  let sent = true;
  while (sent) {
    sent = false;
    for (const send of runningSends(peer)) {
      const result = sendChunk(send);
      if (result === 'failed') return;
      if (result === 'sent') sent = true;
    }
  }
  for (const send of runningSends(peer)) readAhead(send);
}

function pump(send) {
  pumpPeer(send.peer.peerKey);
}

// Sends the next chunk of `send` if its window and the channel's queue allow: "sent", "held"
// or "failed" (the connection is gone).
function sendChunk(send) {
  const { peer } = send;
  const channel = peer.record.dataChannel;
  if (!isOpen(channel)) {
    failPeer(peer, 'Failed: connection lost');
    return 'failed';
  }
  onBufferLow(channel, () => pumpPeer(peer.peerKey), peer.pace);
  if (send.awaitingRead || send.sentBytes >= sizeOf(send)) return 'held';
  if (!maySend(send.sentBytes - send.ackedBytes, channel, peer.pace) || send.ready.length === 0) return 'held';
  const chunk = send.ready.shift();
  send.readyBytes -= chunk.length;
  try {
    channel.send(chunk.data);
  } catch {
    failPeer(peer, 'Failed: connection lost');
    return 'failed';
  }
  send.sentBytes += chunk.length;
  send.lengths.push(chunk.length);
  readAhead(send);
  return 'sent';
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
    const { numbered } = send.lane;
    const length = chunkLength(send.peer.record, send.peer.pace) - (numbered ? CHUNK_HEADER_BYTES : 0);
    for (let at = 0; at < slice.byteLength; at += length) {
      const bytes = new Uint8Array(slice, at, Math.min(length, slice.byteLength - at));
      send.ready.push({ data: numbered ? numberedChunk(send.offer.n, bytes) : bytes, length: bytes.byteLength });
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
  const peer = peers.get(peerKey);
  const send = peer && runningSends(peer).find((s) => transferIdOf(s) === transferId);
  if (!send || send.lengths.length === 0) return false;
  const length = send.lengths.shift();
  send.ackedBytes += length;
  send.lastProgressAt = Date.now();
  notePace(peer.pace, length, send.lastProgressAt);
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
  setProgress(send.offer.transfer, send.peer.peerKey, 'sending', send.ackedBytes, rate);
}

function finishSend(send) {
  if (send.unshown) {
    dequeue(send);
    return;
  }
  endSend(send, 'done', `Sent to ${peerPerson(send.peer.peerKey).text}`, false);
}

// Ends a send in a final state and lets the next file of its lane go.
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
  if (send.batch) {
    const { batch } = send;
    send.batch = null;
    if (batch.sends.every((s) => s.state !== 'offered')) {
      clearTimeout(batch.timer);
      batch.peer.batches.delete(batch.offerId);
    }
  }
  const { lane } = send;
  if (!lane) return;
  const index = lane.sends.indexOf(send);
  if (index < 0) return;
  lane.sends.splice(index, 1);
  if (index === 0) startSend(lane);
}

function tellCancel(send) {
  // A receiver of the previous release ignores this and takes the whole file: nothing to hold.
  if (!send.lane.numbered && send.peer.knowsCancel) send.peer.cutShort = true;
  sendControl(send.peer.record, senderCancel(transferIdOf(send), send.sentBytes, userId()));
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
  const item = offers.get(transfer);
  if (item) for (const send of item.sends) cancelSend(send, 'Cancelled by me');
}

// A receiver that accepted or was offered the file is told, so that its entry ends too.
function cancelSend(send, text) {
  const told = send.state === 'offered' || (send.state === 'waiting' && send.lane && send.lane.numbered);
  if (told) sendControl(send.peer.record, senderCancel(transferIdOf(send), 0, userId()));
  if (send.state === 'waiting' || send.state === 'offered') {
    endSend(send, 'cancelled', text, false);
  } else if (send.state === 'sending' && !send.unshown) {
    tellCancel(send);
    if (send.lane.numbered || send.peer.knowsCancel) {
      endSend(send, 'cancelled', text, false);
    } else {
      send.unshown = true;
      showRow(send, 'cancelled', text);
    }
  }
}

function sendsTo(peer) {
  const sends = [];
  if (peer.legacy) sends.push(...peer.legacy.sends);
  for (const lane of peer.lanes) sends.push(...lane.sends);
  for (const batch of peer.batches.values()) sends.push(...batch.sends.filter((s) => s.state === 'offered'));
  return sends;
}

/** A receiver cancelled or refused one of our files; the answer tells it how much was sent. */
export function onReceiverCancel(transferId, peerKey) {
  const peer = peers.get(peerKey);
  if (!peer) return;
  peer.knowsCancel = true;
  const send = sendsTo(peer).find((s) => transferIdOf(s) === transferId && s.state !== 'waiting');
  if (!send) return;
  if (send.state === 'sending') tellCancel(send);
  if (send.unshown) dequeue(send);
  else endSend(send, 'cancelled', `Cancelled by ${peerPerson(peerKey).text}`, false);
}

/** The peer runs a page that understands "cancel"; its name is known now too. */
export function onReceiverKnown(peerKey) {
  const peer = peers.get(peerKey);
  if (!peer) return;
  peer.knowsCancel = true;
  for (const send of sendsTo(peer)) nameRow(send.offer.transfer, peerKey, peerPerson(peerKey));
}

function failPeer(peer, text) {
  clearTimeout(peer.recheck);
  for (const send of sendsTo(peer)) {
    clearTimeout(send.stallTimer);
    send.reader = null;
    if (send.unshown || send.state === 'failed') continue;
    showRow(send, 'failed', text);
    send.state = 'failed';
  }
  for (const batch of peer.batches.values()) clearTimeout(batch.timer);
  peer.batches.clear();
  peer.lanes.clear();
  peer.legacy = null;
  if (peers.get(peer.peerKey) === peer) peers.delete(peer.peerKey);
}

/** The peer has gone: everything going or waiting to go to it fails at once. */
export function failSendsTo(record, reason) {
  for (const peer of [...peers.values()]) {
    if (peer.record !== record) continue;
    failPeer(peer, reason === 'left' ? `Failed: ${peerPerson(peer.peerKey).text} left` : 'Failed: connection lost');
  }
}
