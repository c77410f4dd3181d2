// Text chat with every peer in the room: what we send, and what peers send us live.
import { addRecord, changeRecord, holdsMessage, insertRecord, recordOfMessage } from './conversation.js';
import { identityKeyPossible, signText } from './identity-key.js';
import { isOpen, peerRecords, sendControl } from './mesh.js';
import { afterHello, isHeld } from './peer-identity.js';
import { me, peerPerson, personById } from './people.js';
import { roomCode } from './room.js';
import { currentMembers } from './roster.js';
import {
  MAX_TEXT_LENGTH, deliveredMessage, isMessageId, newMessageId, readTextMessage, signedText, textMessage,
} from './chat-messages.js';
import { showNotice } from './notices.js';
import { userId } from './store.js';

// Signing is asynchronous: texts go out one after another, in the order they were written.
let sending = Promise.resolve();
// Texts held for peers whose key changed, until the user accepts the new key; the oldest go
// first when there are more.
const MAX_HELD = 200;
const held = new WeakMap();

/** A "text" control message from the peer `peerKey`. */
export function onChatText(wire, peerKey) {
  if (typeof wire.content !== 'string' || wire.content.length > MAX_TEXT_LENGTH) return;
  afterHello(peerKey, () => showLive(wire, peerKey));
}

function showLive(wire, peerKey) {
  // The label is who the peer proved to be; the message's own senderId names no one.
  const from = peerPerson(peerKey);
  const signed = readTextMessage(wire);
  const record = peerRecords().get(peerKey);
  if (record && isMessageId(wire.id)) sendControl(record, deliveredMessage(wire.id));
  // Caught up already through another member.
  if (signed && holdsMessage(signed.id)) return;
  // Kept to pass on only as the peer's own; whoever gets it checks the signature.
  const message = signed && signed.author === from.id ? signed : null;
  // In the author's time, as it is kept and as members who missed it get it.
  const fields = { kind: 'text', dir: 'received', from, text: wire.content, message };
  if (message) insertRecord({ ...fields, at: message.at });
  else addRecord(fields);
}

function sendToAll(message) {
  const wire = textMessage(message);
  for (const record of peerRecords().values()) {
    if (!isHeld(record)) {
      sendControl(record, wire);
      continue;
    }
    const waiting = held.get(record) || [];
    waiting.push(wire);
    held.set(record, waiting.slice(-MAX_HELD));
  }
}

/** A "delivered" from the peer `peerKey`: one of our texts reached that member's page. */
export function onDelivered(wire, peerKey) {
  if (!isMessageId(wire.id)) return;
  const record = recordOfMessage(wire.id);
  const { id } = peerPerson(peerKey);
  const delivery = record && record.dir === 'sent' ? record.delivery : null;
  if (!delivery || !id || delivery.delivered.includes(id) || !delivery.expected.some((p) => p.id === id)) return;
  delivery.delivered.push(id);
  changeRecord(record);
}

/** A text caught up from a member: its author, if connected, learns it arrived. */
export function acknowledgeCaughtUp(message) {
  for (const [peerKey, record] of peerRecords()) {
    if (peerPerson(peerKey).id === message.author) sendControl(record, deliveredMessage(message.id));
  }
}

// Who a text of ours is for: every other member the room lists, and whether anyone was
// connected to get it at all.
function newDelivery() {
  const own = userId();
  const expected = currentMembers().map((m) => m && m.userId).filter((id) => typeof id === 'string' && id !== own)
    .map((id) => ({ id, text: personById(id).text }));
  const reachable = [...peerRecords().values()].some((record) => isOpen(record.controlChannel) && !isHeld(record));
  return { expected, delivered: [], nobody: !reachable };
}

/** The peer's new key was accepted: the texts held for it go, in order. */
export function releaseHeld(record) {
  const waiting = held.get(record) || [];
  held.delete(record);
  for (const wire of waiting) sendControl(record, wire);
}

/** Sends a text to every peer and shows it as our own; false when it is too long to send. */
export function sendText(text) {
  if (text.length > MAX_TEXT_LENGTH) {
    showNotice('Message too long (at most 64 KB): send it as a file');
    return false;
  }
  const message = { id: newMessageId(), at: Date.now(), author: userId(), text };
  addRecord({ kind: 'text', dir: 'sent', at: message.at, from: me(), text, message, delivery: newDelivery() });
  // Without a key there is nothing to wait for: the text goes unsigned, at once.
  if (!identityKeyPossible()) {
    sendToAll(message);
    return true;
  }
  const room = roomCode();
  sending = sending.then(async () => {
    message.signature = (await signText(signedText(message, room))) || undefined;
    sendToAll(message);
  });
  return true;
}
