// The local store: this user's identifier and contact list, kept in the web view's local storage.
import { readLocal, readLocalJson, writeLocal } from './storage.js';

const USER_ID_KEY = 'Moravel_user_id';
const FRIENDS_KEY = 'Moravel_friends';
// The contacts that were added by the other user (kept apart, so the list keeps its form).
const ADDED_BY_THEM_KEY = 'Moravel_friends_added_by_them';
// The largest file to receive, in MB; empty or absent for no limit.
const LARGEST_FILE_KEY = 'Moravel_largest_file_mb';

let myUserId = null;
let friends = [];
let addedByThem = new Set();

// A damaged list must not stop start-up: keep the entries that are still identifiers.
function loadIdList(key) {
  const stored = readLocalJson(key);
  return Array.isArray(stored) ? stored.filter((id) => typeof id === 'string') : [];
}

function saveFriends() {
  writeLocal(FRIENDS_KEY, JSON.stringify(friends));
  writeLocal(ADDED_BY_THEM_KEY, JSON.stringify(friends.filter((id) => addedByThem.has(id))));
}

// First five base-36 digits of a random fraction; fewer when the fraction's text is shorter.
function makeUserId() {
  return 'M-' + Math.random().toString(36).substring(2, 7).toUpperCase();
}

/** Reads the contacts and the identifier, making and keeping a new identifier on first start. */
export function loadStore() {
  friends = loadIdList(FRIENDS_KEY);
  addedByThem = new Set(loadIdList(ADDED_BY_THEM_KEY));
  const stored = readLocal(USER_ID_KEY);
  if (stored) {
    myUserId = stored;
  } else {
    myUserId = makeUserId();
    writeLocal(USER_ID_KEY, myUserId);
  }
  return myUserId;
}

/** The largest file to receive as the user set it (text), or null when never set. */
export function largestFileSetting() {
  return readLocal(LARGEST_FILE_KEY);
}

export function keepLargestFileSetting(text) {
  writeLocal(LARGEST_FILE_KEY, text);
}

export function userId() {
  return myUserId;
}

/** The contact identifiers in the order they were added (a copy). */
export function contacts() {
  return friends.slice();
}

export function hasContact(id) {
  return friends.includes(id);
}

/** Whether the contact `id` was added by the other user rather than by this one. */
export function wasAddedByThem(id) {
  return addedByThem.has(id);
}

/** Adds contacts at the end, in order, with one write; `byThem` marks them as added by them. */
export function addContacts(ids, { byThem = false } = {}) {
  for (const id of ids) {
    friends.push(id);
    if (byThem) addedByThem.add(id);
    else addedByThem.delete(id);
  }
  saveFriends();
}

export function addContact(id) {
  addContacts([id]);
}

export function removeContact(id) {
  friends = friends.filter((f) => f !== id);
  addedByThem.delete(id);
  saveFriends();
}
