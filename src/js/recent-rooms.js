// The rooms this user was in lately, newest first, kept in local storage: each room's code, the
// names last seen in it, when its last message was, and when the user last cleared its history.
import { readLocalJson, writeLocal } from './storage.js';

const RECENT_ROOMS_KEY = 'Moravel_recent_rooms';
// Rooms listed on the start screen.
const MAX_RECENT_ROOMS = 10;
// Names shown for a room: enough to recognise the group.
const MAX_NAMES = 8;

let rooms = null;
let onChange = () => {};

/** `listener()` runs after every change of the list. */
export function watchRecentRooms(listener) {
  onChange = listener;
}

function isRoom(room) {
  return Boolean(room) && typeof room.code === 'string' && Array.isArray(room.names)
    && room.names.every((name) => typeof name === 'string');
}

function load() {
  if (!rooms) {
    const stored = readLocalJson(RECENT_ROOMS_KEY);
    rooms = Array.isArray(stored) ? stored.filter(isRoom).slice(0, MAX_RECENT_ROOMS) : [];
  }
  return rooms;
}

function save() {
  writeLocal(RECENT_ROOMS_KEY, JSON.stringify(rooms));
  onChange();
}

function roomOf(code) {
  return load().find((room) => room.code === code) || null;
}

/** The rooms, newest first: { code, names, lastMessageAt, clearedAt } each (copies). */
export function recentRooms() {
  return load().map((room) => ({ ...room, names: room.names.slice() }));
}

/** This user is in room `code` now: it goes first. */
export function noteRoom(code) {
  const room = roomOf(code) || { code, names: [], lastMessageAt: 0, clearedAt: 0 };
  rooms = [room, ...load().filter((r) => r !== room)].slice(0, MAX_RECENT_ROOMS);
  save();
}

/** The other members of room `code` go by `names` now. */
export function noteNames(code, names) {
  const room = roomOf(code);
  const shown = names.slice(0, MAX_NAMES);
  if (!room || JSON.stringify(room.names) === JSON.stringify(shown)) return;
  room.names = shown;
  save();
}

/** A message was written in room `code` at `at` (ms). */
export function noteMessageAt(code, at) {
  const room = roomOf(code);
  if (!room || room.lastMessageAt >= at) return;
  room.lastMessageAt = at;
  save();
}

/** The user cleared room `code`'s history at `at`: nothing older comes back from members. */
export function noteCleared(code, at) {
  const room = roomOf(code);
  if (!room) return;
  room.clearedAt = at;
  save();
}

/** When the user last cleared room `code`'s history (ms), or 0. */
export function clearedAt(code) {
  const room = roomOf(code);
  return room && Number.isFinite(room.clearedAt) ? room.clearedAt : 0;
}

export function forgetRoom(code) {
  const before = load().length;
  rooms = load().filter((room) => room.code !== code);
  if (rooms.length !== before) save();
}
