// Transfer records: each file in the conversation is a record of kind "file" there, with a row
// per other party (each receiver of our file, or the sender of theirs) that holds its state,
// bytes moved, speed, and the text and bar it shows. The record's own state sums up its rows.
// The send and receive modules change them through these verbs; the view draws them.
import { addRecord, changeRecord } from './conversation.js';
import { progressText } from './transfer-texts.js';

// A row in one of these states is still under way; the others stay as they are.
export const RUNNING = new Set(['offered', 'waiting', 'sending', 'receiving']);

/**
 * A new file in the conversation: `info` is { transferId, name, size, type }, `dir` "sent" or
 * "received", `from` the sender (a person). `file` becomes the received Blob once it is whole.
 * `asked` marks a received file the user accepted from an offer (its offer already told them).
 */
export function newTransfer(info, dir, from, asked = false) {
  return addRecord({ kind: 'file', dir, from, info, state: 'waiting', rows: [], file: null, ...(asked ? { asked } : {}) });
}

function rowOf(transfer, peerKey) {
  return transfer.rows.find((row) => row.peerKey === peerKey) || null;
}

// The record runs while any row runs; once all have ended it is done only if every row is.
function summaryState(states) {
  for (const running of ['sending', 'receiving', 'waiting', 'offered']) if (states.includes(running)) return running;
  // A receiver who declined does not make the others' ends a failure.
  const answered = states.filter((state) => state !== 'declined');
  if (answered.length === 0) return 'declined';
  if (answered.every((state) => state === answered[0])) return answered[0];
  return answered.includes('failed') ? 'failed' : 'cancelled';
}

function changed(transfer) {
  if (transfer.rows.length > 0) transfer.state = summaryState(transfer.rows.map((row) => row.state));
  changeRecord(transfer);
}

/** Adds a row for the peer `peerKey`, who is `person` (see people.js), in state "waiting". */
export function addRow(transfer, peerKey, person) {
  transfer.rows.push({ peerKey, person, state: 'waiting', text: 'Waiting', percent: 0, bytes: 0, rate: 0 });
  changed(transfer);
}

/** Names the other party of a row once it is known. */
export function nameRow(transfer, peerKey, person) {
  const row = rowOf(transfer, peerKey);
  if (!row) return;
  row.person = person;
  changed(transfer);
}

/** Moves a row to `state` and, unless undefined, shows `text` and moves its bar to `percent`. */
export function setRow(transfer, peerKey, state, text, percent) {
  const row = rowOf(transfer, peerKey);
  if (!row) return;
  row.state = state;
  if (text !== undefined) row.text = text;
  if (percent !== undefined) row.percent = percent;
  changed(transfer);
}

/** A running row has moved `bytes` of the file at `rate` bytes per second. */
export function setProgress(transfer, peerKey, state, bytes, rate) {
  const row = rowOf(transfer, peerKey);
  if (!row) return;
  const { size } = transfer.info;
  row.bytes = bytes;
  row.rate = rate;
  setRow(transfer, peerKey, state, progressText(bytes, size, rate), size > 0 ? Math.floor((bytes * 100) / size) : 100);
}

/** Ends a record with no rows (a file sent while nobody was there). */
export function endTransfer(transfer, state) {
  transfer.state = state;
  changed(transfer);
}

/** A received file is whole: `blob` is there to be saved. */
export function offerFile(transfer, blob) {
  transfer.file = blob;
  changed(transfer);
}

/** The user saved the received file `transfer` (kept history says so later). */
export function markSaved(transfer) {
  if (transfer.saved) return;
  transfer.saved = true;
  changed(transfer);
}

/**
 * A batch of files offered by `from` (a person), awaiting the user's answer: `files` are their
 * { name, size }, `total` their size together. Its state is "offered" until answered, then
 * "accepted", "declined", "expired", "cancelled" or "failed", with `text` saying so.
 */
export function newOffer(files, total, from) {
  const shown = files.map(({ name, size }) => ({ name, size }));
  return addRecord({ kind: 'offer', dir: 'received', from, files: shown, total, state: 'offered', text: '' });
}

/** The offer `offer` has its answer, or ended without one. */
export function endOffer(offer, state, text) {
  offer.state = state;
  offer.text = text;
  changeRecord(offer);
}
