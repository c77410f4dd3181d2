// The conversation kept in IndexedDB, per room, so that it comes back when the user returns to
// the room, after a restart too: at most MAX_ENTRIES records and KEEP_DAYS days per room. It
// keeps records (texts, notices, files' entries with their last state), never a file's bytes.
// "Keep history" (on unless the user turned it off) decides whether anything is kept.
import { MAX_ENTRIES, holdsMessage, insertRecord } from './conversation.js';
import { inTransaction, openDatabase, readLocal, writeLocal } from './storage.js';
import { RUNNING } from './transfers.js';

const DB_NAME = 'moravel-history';
const STORE = 'records';
const KEEP_HISTORY_KEY = 'Moravel_keep_history';
const KEEP_DAYS = 30;
const DAY_MS = 24 * 60 * 60 * 1000;
// Changes are written together, a little after they happen: one transaction for a burst.
const WRITE_DELAY_MS = 200;

let dbPromise = null;
let room = null;
// Records waiting to be written, and the key each was stored under.
const pending = new Set();
const storeKeys = new WeakMap();
let writeTimer = null;
let lastKey = 0;
// Keys made in this page differ from those of every earlier page.
const pageStamp = Date.now().toString(36);

function inStore(mode, action) {
  if (!dbPromise) dbPromise = openDatabase(DB_NAME, STORE);
  return dbPromise.then((db) => inTransaction(db, STORE, mode, action));
}

const roomRange = (code) => IDBKeyRange.bound([code, ''], [code, '\uffff']);

export function keepsHistory() {
  return readLocal(KEEP_HISTORY_KEY) !== 'off';
}

/** Turns keeping on or off; off deletes everything kept. */
export function setKeepHistory(on) {
  writeLocal(KEEP_HISTORY_KEY, on ? 'on' : 'off');
  if (on) return Promise.resolve();
  pending.clear();
  return inStore('readwrite', (store) => store.clear()).catch(() => {});
}

// What is kept of a record: its data, not the page's objects (a received Blob stays behind).
function stored(record) {
  const { id, file, ...kept } = record;
  return kept;
}

// A file that was under way when the page went did not finish.
function restored(data) {
  const record = { ...data, restored: true };
  // An offer of an earlier page can no longer be answered.
  if (record.kind === 'offer' && record.state === 'offered') return { ...record, state: 'expired', text: 'Not answered' };
  if (record.kind !== 'file') return record;
  record.file = null;
  record.rows = record.rows.map((row) => (RUNNING.has(row.state) ? { ...row, state: 'failed', text: 'Failed: interrupted' } : row));
  if (RUNNING.has(record.state)) record.state = record.rows.length > 0 ? 'failed' : 'done';
  return record;
}

// From now on records of room `code` are kept; resolves to those kept from before, oldest
// first, after dropping what is past the bounds.
async function openRoomHistory(code) {
  room = code;
  if (!keepsHistory()) return [];
  try {
    const keys = await inStore('readonly', (store) => store.getAllKeys(roomRange(code)));
    const values = await inStore('readonly', (store) => store.getAll(roomRange(code)));
    // What this page wrote meanwhile is in the conversation already.
    const entries = values.map((value, i) => ({ key: keys[i], value }))
      .filter((entry) => !entry.key[1].includes(`-${pageStamp}-`))
      .sort((a, b) => a.value.at - b.value.at);
    const oldest = Date.now() - KEEP_DAYS * DAY_MS;
    const kept = entries.filter((entry) => entry.value.at >= oldest).slice(-MAX_ENTRIES);
    const dropped = entries.filter((entry) => !kept.includes(entry));
    if (dropped.length > 0) {
      await inStore('readwrite', (store) => { for (const entry of dropped) store.delete(entry.key); });
    }
    return kept.map((entry) => restored(entry.value));
  } catch {
    return [];
  }
}

/** A record was added or changed: it is written soon, if this room's history is kept. */
export function keepRecord(record) {
  if (room === null || record.restored || record.divider || !keepsHistory()) return;
  pending.add(record);
  if (writeTimer === null) writeTimer = setTimeout(writePending, WRITE_DELAY_MS);
}

function keyOf(record) {
  if (!storeKeys.has(record)) {
    lastKey += 1;
    storeKeys.set(record, [room, `${record.at}-${pageStamp}-${lastKey}`]);
  }
  return storeKeys.get(record);
}

function writePending() {
  writeTimer = null;
  const records = [...pending];
  pending.clear();
  if (records.length === 0 || !keepsHistory()) return;
  inStore('readwrite', (store) => {
    for (const record of records) store.put(stored(record), keyOf(record));
  }).catch(() => {});
}

/** A record dropped from the conversation is dropped from what is kept, too. */
export function dropRecord(record) {
  pending.delete(record);
  const key = storeKeys.get(record);
  if (key) inStore('readwrite', (store) => store.delete(key)).catch(() => {});
}

/** Deletes what is kept of room `code`. */
export function clearRoomHistory(code) {
  pending.clear();
  return inStore('readwrite', (store) => store.delete(roomRange(code))).catch(() => {});
}

// The room whose kept history is in the conversation already.
let restoredRoom = null;

/**
 * The user is in room `code`: what was kept of it comes back into the conversation, in time
 * order, above a line "Earlier"; from now on its records are kept.
 */
export async function restoreRoom(code) {
  if (restoredRoom === code) return;
  restoredRoom = code;
  const records = (await openRoomHistory(code)).filter((record) => !record.message || !holdsMessage(record.message.id));
  if (records.length === 0 || room !== code) return;
  for (const record of records) insertRecord(record);
  insertRecord({ kind: 'notice', text: 'Earlier', divider: true, at: records[records.length - 1].at });
}
