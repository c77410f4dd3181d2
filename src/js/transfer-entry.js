// The history entry of a file transfer: name, size, who sends to whom, and one row per other
// party (each receiver of our file, or the sender of theirs) with its state, progress, speed and
// time left, ending in a state that stays. The entry's own `data-state` sums up its rows.
import { makeTime } from './entries.js';
import { savedFileName, visibleName } from './names.js';

const RUNNING = new Set(['waiting', 'sending', 'receiving']);
// The name each entry's file is saved under.
const savedNames = new WeakMap();

const oneDecimal = (n) => (Math.round(n * 10) / 10).toFixed(1);

/** Sizes as people read them, in powers of 1000: "812 B", "48.2 kB", "12.4 MB", "1.1 GB". */
export function sizeText(bytes) {
  if (bytes < 1000) return `${bytes} B`;
  const units = ['kB', 'MB', 'GB', 'TB'];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 999.95 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${oneDecimal(value)} ${units[unit]}`;
}

/** "45 s left", "3 min left", "1 h 5 min left"; empty while the speed is unknown. */
export function timeLeftText(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  const whole = Math.ceil(seconds);
  if (whole < 60) return `${whole} s left`;
  const minutes = Math.ceil(whole / 60);
  if (minutes < 60) return `${minutes} min left`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

/** "45% · 3.2 MB/s · 12 s left" for `done` of `total` bytes moved at `rate` bytes per second. */
export function progressText(done, total, rate) {
  const percent = total > 0 ? Math.floor((done * 100) / total) : 100;
  const parts = [`${percent}%`];
  if (rate > 0) parts.push(`${sizeText(Math.round(rate))}/s`, timeLeftText((total - done) / rate));
  return parts.filter(Boolean).join(' · ');
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/**
 * A new entry for the file `info` ({ transferId, name, size }); `dir` is "sent" or "received",
 * `from` the sender's name. `onCancel` runs when the user presses the entry's cancel button.
 */
export function makeTransferEntry(info, dir, from, onCancel, when = new Date()) {
  const entry = element('div', 'chat-message transfer ' + dir);
  entry.id = 'transfer-' + info.transferId;
  // Its buttons stay needed after much chat: the history drops it only after the others.
  entry.dataset.held = '';
  entry.dataset.state = 'waiting';
  entry.dataset.from = visibleName(from);
  const label = element('small', 'transfer-sender', entry.dataset.from);
  label.style.cssText = 'font-weight: 700; opacity: 0.8;';
  const name = element('b', 'file-name', visibleName(info.name));
  savedNames.set(entry, savedFileName(info.name));
  const size = element('span', 'file-size', sizeText(info.size));
  const cancel = element('button', 'btn-pro transfer-cancel', 'Cancel');
  cancel.type = 'button';
  cancel.addEventListener('click', onCancel);
  entry.append(label, makeTime(when), document.createElement('br'), name, ' ', size,
    element('div', 'transfer-route'), element('div', 'transfer-rows'), cancel, element('div', 'act-area'));
  return entry;
}

function rowOf(entry, key) {
  return [...entry.querySelectorAll('.transfer-row')].find((row) => row.dataset.peer === key) || null;
}

/** Adds a row for the other party `key`, shown as `name`, in state "waiting". */
export function addTransferRow(entry, key, name) {
  const row = element('div', 'transfer-row');
  row.dataset.peer = key;
  row.dataset.state = 'waiting';
  const bar = element('progress', 'transfer-bar');
  bar.max = 100;
  bar.value = 0;
  row.append(element('span', 'transfer-peer', visibleName(name)), ' ', element('span', 'transfer-status', 'Waiting'), bar);
  entry.querySelector('.transfer-rows').appendChild(row);
  updateEntry(entry);
}

/** Names the other party of a row once it is known. */
export function nameTransferRow(entry, key, name) {
  const row = rowOf(entry, key);
  if (!row) return;
  row.querySelector('.transfer-peer').textContent = visibleName(name);
  updateEntry(entry);
}

/**
 * Moves a row to `state` and shows `text` (unless undefined); `percent` moves its bar, final
 * states hide it.
 */
export function setTransferRow(entry, key, state, text, percent) {
  const row = rowOf(entry, key);
  if (!row) return;
  const bar = row.querySelector('progress');
  if (percent !== undefined && bar.value !== percent) bar.value = percent;
  if (text !== undefined) row.querySelector('.transfer-status').textContent = text;
  // Progress comes with every chunk: the rest of the entry changes only with the state.
  if (row.dataset.state === state) return;
  row.dataset.state = state;
  bar.classList.toggle('hidden', !RUNNING.has(state));
  updateEntry(entry);
}

export function rowState(entry, key) {
  const row = rowOf(entry, key);
  return row ? row.dataset.state : null;
}

// The entry runs while any row runs; once all have ended it is done only if every row is.
function summaryState(states) {
  for (const running of ['sending', 'receiving', 'waiting']) if (states.includes(running)) return running;
  if (states.every((state) => state === 'done')) return 'done';
  return states.includes('failed') ? 'failed' : 'cancelled';
}

function updateEntry(entry) {
  const rows = [...entry.querySelectorAll('.transfer-row')];
  const state = rows.length === 0 ? entry.dataset.state : summaryState(rows.map((row) => row.dataset.state));
  entry.dataset.state = state;
  entry.querySelector('.transfer-cancel').classList.toggle('hidden', !RUNNING.has(state));
  const names = rows.map((row) => row.querySelector('.transfer-peer').textContent);
  const sent = entry.classList.contains('sent');
  entry.querySelector('.transfer-route').textContent = sent
    ? `Me → ${names.join(', ') || 'nobody'}`
    : `${entry.dataset.from} → me`;
}

/** Ends an entry with no rows (a file sent while nobody was there). */
export function endTransferEntry(entry, state) {
  entry.dataset.state = state;
  updateEntry(entry);
}

/** Gives a file entry its "Download" button, which saves `blob` under the entry's file name. */
export function offerDownload(entry, blob) {
  const name = savedNames.get(entry);
  const button = element('button', 'btn-pro primary', 'Download');
  button.type = 'button';
  button.style.marginTop = '10px';
  let url = null;
  button.addEventListener('click', () => {
    // The Blob's parts stay in storage until the room is left, so it can be saved again.
    if (!url) url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
  });
  entry.querySelector('.act-area').appendChild(button);
}
