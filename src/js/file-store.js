// Received files on disk rather than in memory: chunks are gathered into parts of a few MiB and
// each part is written to IndexedDB as a Blob, which the engine keeps in the profile's files. A
// finished file is a Blob made of those stored parts, so saving it never loads it into the page.
// (The engine of the desktop host refuses the origin-private file system, hence IndexedDB.)
import { inTransaction, openDatabase } from './storage.js';

const DB_NAME = 'moravel-files';
const PARTS = 'parts';
// Chunks are written in parts of this size: few records, and little held before each write.
const PART_BYTES = 4 * 1024 * 1024;

let dbPromise = null;
// Open files by id: { parts written, chunks gathered, bytes gathered, writes in progress }.
const openFiles = new Map();
let writingBytes = 0;
let onDrained = () => {};

function inStore(mode, action) {
  if (!dbPromise) dbPromise = openDatabase(DB_NAME, PARTS);
  return dbPromise.then((db) => inTransaction(db, PARTS, mode, action));
}

const partRange = (fileId) => IDBKeyRange.bound([fileId, 0], [fileId, Infinity]);

/** Drops every stored file: those of an earlier run, or of a room the user has left. */
export function clearStoredFiles() {
  openFiles.clear();
  return inStore('readwrite', (store) => store.clear()).catch(() => {});
}

/** Bytes handed to the store and not yet on disk, over all files. */
export function bytesInMemory() {
  return writingBytes;
}

/** `listener` runs whenever a write completes, so held-back work can go on. */
export function whenWritten(listener) {
  onDrained = listener;
}

/** Opens a file; `onFail` runs once if a part cannot be written (a full disk or quota). */
export function openFile(fileId, onFail = () => {}) {
  openFiles.set(fileId, { parts: 0, chunks: [], gathered: 0, writes: Promise.resolve(), failed: false, onFail });
}

/** Adds the chunk's bytes at the file's end; they reach disk once a part is full or at finish. */
export function appendChunk(fileId, bytes) {
  const file = openFiles.get(fileId);
  if (!file) return;
  file.chunks.push(bytes);
  file.gathered += bytes.byteLength;
  writingBytes += bytes.byteLength;
  if (file.gathered >= PART_BYTES) writePart(fileId, file);
}

// Received buffers are left to the garbage collector. Emptying each one at once
// (ArrayBuffer.prototype.transfer) was measured: it raised the receiving renderer's resident
// peak by about 25 MiB on a 128 MiB file instead of lowering it.
function writePart(fileId, file) {
  if (file.chunks.length === 0) return;
  const part = new Blob(file.chunks);
  const index = file.parts;
  file.parts += 1;
  file.chunks = [];
  file.gathered = 0;
  file.writes = file.writes
    .then(() => inStore('readwrite', (store) => store.put(part, [fileId, index])))
    .catch(() => {
      if (file.failed) return;
      file.failed = true;
      // Told at once: the rest of the file would be received only to be thrown away.
      if (openFiles.get(fileId) === file) file.onFail();
    })
    .finally(() => {
      writingBytes -= part.size;
      onDrained();
    });
}

/**
 * Writes what is left and resolves to the whole file as one Blob made of its stored parts, or
 * to null when a write failed (a full disk) or the file was dropped meanwhile.
 */
export async function finishFile(fileId, type) {
  const file = openFiles.get(fileId);
  if (!file) return null;
  writePart(fileId, file);
  await file.writes;
  if (file.failed || openFiles.get(fileId) !== file) return null;
  openFiles.delete(fileId);
  try {
    const parts = await inStore('readonly', (store) => store.getAll(partRange(fileId)));
    return new Blob(parts, { type });
  } catch {
    return null;
  }
}

/** Forgets a partial or finished file and frees its storage. */
export function removeFile(fileId) {
  const file = openFiles.get(fileId);
  openFiles.delete(fileId);
  const after = file ? file.writes : Promise.resolve();
  if (file) {
    writingBytes -= file.gathered;
    file.chunks = [];
    file.gathered = 0;
  }
  return after.then(() => inStore('readwrite', (store) => store.delete(partRange(fileId)))).catch(() => {});
}

/** Bytes the store may still take, as the engine estimates it; Infinity when it cannot tell. */
export async function freeBytes() {
  try {
    const { quota, usage } = await navigator.storage.estimate();
    return typeof quota === 'number' ? quota - (usage || 0) : Infinity;
  } catch {
    return Infinity;
  }
}
