// Where the page keeps what outlives it: local storage for small entries (identifier, contacts,
// settings, known keys) and IndexedDB for what is large or not text (identity key, received
// files). Every read and write of either goes through here.

// Storage can be blocked or full; callers then keep working with what they hold in memory.
export function readLocal(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes one entry; false when storage refused it (the value then lives until the page goes). */
export function writeLocal(key, value) {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** The parsed JSON of an entry, or null when it is absent or unreadable. */
export function readLocalJson(key) {
  try {
    return JSON.parse(readLocal(key));
  } catch {
    return null;
  }
}

/** Resolves to an IndexedDB request's result, or rejects with its error. */
function requestResult(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

/** Resolves once a transaction has committed; rejects if it failed or was aborted. */
function transactionDone(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error);
  });
}

/** Opens (making at first use) the database `name` whose one object store is `storeName`. */
export function openDatabase(name, storeName) {
  const request = window.indexedDB.open(name, 1);
  request.onupgradeneeded = () => request.result.createObjectStore(storeName);
  return requestResult(request);
}

/**
 * Runs `action(store)` in one transaction on `storeName` of the open database `db` and resolves,
 * once it has committed, to the result of the request `action` returned (if any).
 */
export async function inTransaction(db, storeName, mode, action) {
  const tx = db.transaction(storeName, mode);
  const request = action(tx.objectStore(storeName));
  await transactionDone(tx);
  return request && 'result' in request ? request.result : undefined;
}
