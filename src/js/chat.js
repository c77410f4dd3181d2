// Text chat with every peer in the room: what we send, and what peers send us live.
import { addRecord, holdsMessage } from './conversation.js';
import { identityKeyPossible, signText } from './identity-key.js';
import { peerRecords, sendControl } from './mesh.js';
import { afterHello, isHeld } from './peer-identity.js';
import { me, peerPerson } from './people.js';
import { roomCode } from './room.js';
import { MAX_TEXT_LENGTH, newMessageId, readTextMessage, signedText, textMessage } from './chat-messages.js';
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
  // Caught up already through another member.
  if (signed && holdsMessage(signed.id)) return;
  // Kept to pass on only as the peer's own; whoever gets it checks the signature.
  const message = signed && signed.author === from.id ? signed : null;
  addRecord({ kind: 'text', dir: 'received', from, text: wire.content, message });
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
  addRecord({ kind: 'text', dir: 'sent', from: me(), text, message });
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
