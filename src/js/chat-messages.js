// Text chat's messages on a peer's "control" channel, as they travel, with their checks.
//
// A text is { id, at, author, text, signature }: a random 128-bit id, the author's clock (ms),
// the author's identifier, and the author's signature over the room, id, time, author and text,
// so that any member can pass it on to one who missed it and the reader can tell it is the
// author's. On the wire it is "text" with `content` and `senderId` (all a page of the previous
// release reads; it drops a text without `senderId`) and the rest beside them.
//
// Delivery: a member's page that received a text says so ("delivered", with the text's id).
//
// Catching up: each side lists the ids it holds ("history-ids"), the other asks for those it
// lacks ("history-want"), and gets them in batches ("history-messages").

// Texts a member lists, and may be asked for, at once.
export const MAX_LISTED = 500;
// The longest text: pages of writing, while hundreds of them still lay out in a moment. Longer
// text goes as a file.
export const MAX_TEXT_LENGTH = 64 * 1024;

const MESSAGE_ID = /^[0-9a-f]{32}$/;
const MAX_ID_LENGTH = 64;
const MAX_SIGNATURE_LENGTH = 512;

const isText = (value) => typeof value === 'string';

/** A new message id: 128 random bits in hex. */
export function newMessageId() {
  const bytes = window.crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** What the author signs for `message` in `roomCode`. */
export function signedText(message, roomCode) {
  return `moravel-message\n${roomCode}\n${message.id}\n${message.at}\n${message.author}\n${message.text}`;
}

/** The "text" control message for `message`. */
export function textMessage(message) {
  const wire = { type: 'text', content: message.text, senderId: message.author, id: message.id, at: message.at };
  return message.signature ? { ...wire, signature: message.signature } : wire;
}

export function isMessageId(value) {
  return isText(value) && MESSAGE_ID.test(value);
}

function readMessage({ id, at, author, text, signature }) {
  if (!isMessageId(id) || !Number.isSafeInteger(at) || at < 0 || !isText(text) || text.length > MAX_TEXT_LENGTH) return null;
  if (!isText(author) || author === '' || author.length > MAX_ID_LENGTH) return null;
  if (!isText(signature) || signature === '' || signature.length > MAX_SIGNATURE_LENGTH) return null;
  return { id, at, author, text, signature };
}

/** The signed message a "text" carries, or null (a page of the previous release signs none). */
export function readTextMessage(wire) {
  return readMessage({ id: wire.id, at: wire.at, author: wire.senderId, text: wire.content, signature: wire.signature });
}

/** The text `id` reached this member's page: "delivered", sent back to whoever sent it. */
export function deliveredMessage(id) {
  return { type: 'delivered', id };
}

/** The ids a member holds: "history-ids". */
export function heldIdsMessage(roomCode, ids) {
  return { type: 'history-ids', room: roomCode, ids };
}

/** The ids asked for: "history-want". */
export function wantMessage(roomCode, ids) {
  return { type: 'history-want', room: roomCode, ids };
}

/** Some of the messages asked for: "history-messages". */
export function messagesMessage(roomCode, messages) {
  return { type: 'history-messages', room: roomCode, messages };
}

/** The well-formed message ids of a "history-ids" or "history-want", at most MAX_LISTED. */
export function readIds(wire) {
  return Array.isArray(wire.ids) ? wire.ids.slice(0, MAX_LISTED).filter(isMessageId) : [];
}

/** The well-formed messages of a "history-messages", at most MAX_LISTED. */
export function readMessages(wire) {
  if (!Array.isArray(wire.messages)) return [];
  return wire.messages.slice(0, MAX_LISTED).map((m) => (m && typeof m === 'object' ? readMessage(m) : null)).filter(Boolean);
}
