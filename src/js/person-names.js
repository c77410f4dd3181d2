// The names people go by: this user's own display name, the names others announced for
// themselves (in a proven hello, or in an invitation the service passed on), and the names this
// user gave contacts, which win over announced ones. All kept in local storage.
import { readLocal, readLocalJson, writeLocal } from './storage.js';

// Long enough for a first and last name, short enough for a member row.
const MAX_NAME_LENGTH = 40;
// Announced names kept for people met; the oldest go first.
const MAX_ANNOUNCED = 500;

const OWN_NAME_KEY = 'Moravel_display_name';
const ANNOUNCED_KEY = 'Moravel_announced_names';
const CONTACT_NAMES_KEY = 'Moravel_contact_names';

let announced = null;
let given = null;

/** `text` trimmed if it is a name (at most MAX_NAME_LENGTH characters), '' for none, else null. */
export function readName(text) {
  if (typeof text !== 'string') return null;
  const name = text.trim();
  return [...name].length <= MAX_NAME_LENGTH ? name : null;
}

// A Map, since identifiers come from peers and must not reach an object's prototype.
function loadMap(key) {
  const map = new Map();
  const stored = readLocalJson(key);
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
    for (const [id, name] of Object.entries(stored)) if (readName(name)) map.set(id, readName(name));
  }
  return map;
}

function announcedNames() {
  if (!announced) announced = loadMap(ANNOUNCED_KEY);
  return announced;
}

function givenNames() {
  if (!given) given = loadMap(CONTACT_NAMES_KEY);
  return given;
}

/** This user's display name; '' when they chose none (their identifier is shown). */
export function ownName() {
  return readName(readLocal(OWN_NAME_KEY)) || '';
}

/** Keeps the display name typed by the user; returns what is kept, or null when it is too long. */
export function setOwnName(text) {
  const name = readName(text);
  if (name === null) return null;
  writeLocal(OWN_NAME_KEY, name);
  return name;
}

/** `id` announced `name` for themselves (the caller checked that they are `id`). */
export function noteAnnouncedName(id, name) {
  const clean = readName(name);
  const names = announcedNames();
  if (!clean || names.get(id) === clean) return;
  names.delete(id);
  names.set(id, clean);
  while (names.size > MAX_ANNOUNCED) names.delete(names.keys().next().value);
  writeLocal(ANNOUNCED_KEY, JSON.stringify(Object.fromEntries(names)));
}

/** The user's own name for contact `id` ('' or null removes it). */
export function setContactName(id, text) {
  const name = readName(text);
  if (name === null) return false;
  if (name) givenNames().set(id, name);
  else givenNames().delete(id);
  writeLocal(CONTACT_NAMES_KEY, JSON.stringify(Object.fromEntries(givenNames())));
  return true;
}

/** The name to show for `id`: the one the user gave, else the one they announced, else null. */
export function nameOf(id) {
  return givenNames().get(id) || announcedNames().get(id) || null;
}

/** The name the user gave contact `id`, or ''. */
export function contactName(id) {
  return givenNames().get(id) || '';
}
