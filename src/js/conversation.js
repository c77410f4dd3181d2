// The room's conversation as data: one record per entry, oldest first. Logic modules add and
// change records; the view draws them, and is told of each change through the listeners.
//
// A record is { id, kind, at, ... }: `at` is when it was made (ms since 1970), `kind` one of
//   "text"   { dir: "sent" | "received", from: person, text }
//   "notice" { text }: a line about the room itself ("M-XXXXX joined", "Cannot reach ...")
//   "file"   a transfer record, owned by the transfer modules (transfers.js)
// where a person is what people.js answers: { id, text, status }.

// Entries kept: hours of chat to scroll back through, while a long or flooded history still
// costs a frame little to lay out. The oldest go first, files last.
export const MAX_ENTRIES = 2000;

const records = [];
const listeners = [];
let lastId = 0;

/**
 * `listener` is told of every record added (`added(record)`), changed (`changed(record)`) and
 * dropped for room (`removed(record)`).
 */
export function watchConversation(listener) {
  listeners.push({ added() {}, changed() {}, removed() {}, ...listener });
}

function tell(event, record) {
  for (const listener of listeners) listener[event](record);
}

/** Adds a record at the end, made of `fields`, with its id and time; returns it. */
export function addRecord(fields) {
  lastId += 1;
  const record = { id: `entry-${lastId}`, at: Date.now(), ...fields };
  records.push(record);
  tell('added', record);
  dropOldest();
  return record;
}

/** Adds a line about the room itself. */
export function addNotice(text) {
  return addRecord({ kind: 'notice', text });
}

/** Says that `record` changed; a record already dropped is not drawn again. */
export function changeRecord(record) {
  if (records.includes(record)) tell('changed', record);
}

/** The records, oldest first (a copy). */
export function conversationRecords() {
  return records.slice();
}

// Files' records (with their Cancel or Download button) are passed over while there are others
// to drop; past the limit on their own, the oldest of them go too.
function dropOldest() {
  while (records.length > MAX_ENTRIES) {
    const index = records.findIndex((record) => record.kind !== 'file');
    const [dropped] = records.splice(Math.max(0, index), 1);
    tell('removed', dropped);
  }
}
