// The room's conversation as data: one record per entry, oldest first. Logic modules add and
// change records; the view draws them, and is told of each change through the listeners.
//
// A record is { id, kind, at, ... }: `at` is when it was made (ms since 1970), `kind` one of
//   "text"   { dir: "sent" | "received", from: person, text, message? }, where `message` is the
//            signed message as it travels between members ({ id, at, author, text, signature });
//            a peer of the previous release sends none
//   "notice" { text }: a line about the room itself ("M-XXXXX joined", "Cannot reach ...")
//   "file"   a transfer record, owned by the transfer modules (transfers.js)
// where a person is what people.js answers: { id, text, status }.

// Entries kept: hours of chat to scroll back through, while a long or flooded history still
// costs a frame little to lay out. The oldest go first, files last.
export const MAX_ENTRIES = 2000;

const records = [];
const listeners = [];
// Ids of the signed messages held, so that each appears once whoever sends it.
const messageIds = new Set();
let lastId = 0;

/**
 * `listener` is told of every record added (`added(record, before)`: it goes before the record
 * `before`, or at the end when that is null), changed (`changed(record)`) and dropped for room
 * (`removed(record)`).
 */
export function watchConversation(listener) {
  listeners.push({ added() {}, changed() {}, removed() {}, ...listener });
}

function tell(event, record, before = null) {
  for (const listener of listeners) listener[event](record, before);
}

function makeRecord(fields) {
  lastId += 1;
  const record = { id: `entry-${lastId}`, at: Date.now(), ...fields };
  if (record.message) messageIds.add(record.message.id);
  return record;
}

/** Adds a record at the end, made of `fields`, with its id and time; returns it. */
export function addRecord(fields) {
  const record = makeRecord(fields);
  records.push(record);
  tell('added', record);
  dropOldest();
  return record;
}

/**
 * Adds a record from before (kept from an earlier visit, or caught up from a member) in time
 * order: after every record of the same moment or earlier. Returns it.
 */
export function insertRecord(fields) {
  const record = makeRecord(fields);
  let index = records.length;
  while (index > 0 && records[index - 1].at > record.at) index -= 1;
  records.splice(index, 0, record);
  tell('added', record, records[index + 1] || null);
  dropOldest();
  return record;
}

/** The record of the message `id`, or null. */
export function recordOfMessage(id) {
  if (!messageIds.has(id)) return null;
  return records.find((record) => record.message && record.message.id === id) || null;
}

/** Whether the signed message `id` is in the conversation already. */
export function holdsMessage(id) {
  return messageIds.has(id);
}

/** The signed messages held that were written at or after `since` (ms), oldest first. */
export function messagesSince(since) {
  return records.filter((record) => record.message && record.message.at >= since).map((record) => record.message);
}

/** Drops every record (the user cleared the room's history). */
export function clearRecords() {
  for (const record of records.splice(0)) tell('removed', record);
  messageIds.clear();
}

/** Adds a line about the room itself. */
export function addNotice(text) {
  return addRecord({ kind: 'notice', text });
}

/** Says that `record` changed; a record already dropped is not drawn again. */
export function changeRecord(record) {
  if (records.includes(record)) tell('changed', record);
}

// Files' records (with their Cancel or Download button) are passed over while there are others
// to drop; past the limit on their own, the oldest of them go too.
function dropOldest() {
  while (records.length > MAX_ENTRIES) {
    const index = records.findIndex((record) => record.kind !== 'file' && record.kind !== 'offer');
    const [dropped] = records.splice(Math.max(0, index), 1);
    if (dropped.message) messageIds.delete(dropped.message.id);
    tell('removed', dropped);
  }
}
