// Text chat with every peer in the room: what we send, and what peers send us.
import { addRecord } from './conversation.js';
import { peerRecords, sendControl } from './mesh.js';
import { afterHello } from './peer-identity.js';
import { me, peerPerson } from './people.js';
import { userId } from './store.js';

/** A "text" control message from the peer `peerKey`. */
export function onChatText(message, peerKey) {
  const { content } = message;
  if (typeof content !== 'string') return;
  // The label is who the peer proved to be; the message's own senderId names no one.
  afterHello(peerKey, () => addRecord({ kind: 'text', dir: 'received', from: peerPerson(peerKey), text: content }));
}

/** Sends a text to every peer and shows it as our own. */
export function sendText(text) {
  const message = { type: 'text', content: text, senderId: userId() };
  for (const record of peerRecords().values()) sendControl(record, message);
  addRecord({ kind: 'text', dir: 'sent', from: me(), text });
}
