// The identity key first seen for each identifier, kept in local storage beside the contacts: a
// later key for the same identifier is a warning, never a silent replacement.
import { readLocalJson, writeLocal } from './storage.js';

const KEYS_KEY = 'Moravel_keys';

let keys = null;

function load() {
  if (keys) return keys;
  // A Map, since identifiers come from peers and must not reach an object's prototype.
  // Unreadable storage: keys are then kept for this page's life only.
  keys = new Map();
  const stored = readLocalJson(KEYS_KEY);
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
    for (const [id, key] of Object.entries(stored)) if (typeof key === 'string') keys.set(id, key);
  }
  return keys;
}

/** The first key seen for `id`, or null. */
export function firstKeyOf(id) {
  const key = load().get(id);
  return key === undefined ? null : key;
}

/** Keeps `key` for `id` unless one is kept already; returns the key kept for `id`. */
export function rememberKey(id, key) {
  const kept = firstKeyOf(id);
  if (kept !== null) return kept;
  load().set(id, key);
  // Refused by storage, the key lives until the page is reloaded.
  writeLocal(KEYS_KEY, JSON.stringify(Object.fromEntries(keys)));
  return key;
}

/** The user accepted `key` as `id`'s key from now on, in place of the one first seen. */
export function replaceKey(id, key) {
  load().set(id, key);
  writeLocal(KEYS_KEY, JSON.stringify(Object.fromEntries(keys)));
}
