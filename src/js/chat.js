// Control messages from peers, and text chat with every peer in the room.
import { makeTextEntry } from './entries.js';
import { onPeerIdMessage, peerRecords, sendControl } from './mesh.js';
import { afterHello, onHello, senderLabel } from './peer-identity.js';
import { userId } from './store.js';
import { onAck, onFileAnnounced, onTransferControl } from './transfer.js';
import { noteMessage } from './attention.js';
import { appendEntry } from './history.js';
import { admitControl } from './peer-flood.js';

const isText = (value) => typeof value === 'string';

// An acknowledgement is about 60 characters; longer texts are read only within the peer's limit.
const LONGEST_ACK = 256;

function readMessage(raw) {
  try {
    const message = JSON.parse(raw);
    return message && typeof message === 'object' && !Array.isArray(message) ? message : null;
  } catch {
    return null;
  }
}

// Control messages from one peer; anything that is not a known, well-formed message is dropped.
export function onControlMessage(raw, remoteId) {
  if (!isText(raw)) return;
  let message = raw.length <= LONGEST_ACK ? readMessage(raw) : null;
  // An acknowledgement of a chunk we sent is bounded by our own window, not by the peer's limit.
  if (message && message.type === 'ack' && onAck(message.tid, remoteId)) return;
  if (!admitControl(remoteId)) return;
  if (raw.length > LONGEST_ACK) message = readMessage(raw);
  if (!message) return;
  switch (message.type) {
    case 'text':
      // The label is who the peer proved to be; the message's own senderId names no one.
      if (isText(message.content)) afterHello(remoteId, () => showText(message.content, remoteId));
      break;
    case 'file_meta':
      onFileAnnounced(message, remoteId);
      break;
    case 'hello':
      onHello(message, remoteId);
      break;
    case 'peer-id':
    case 'peer-id-ok':
      onPeerIdMessage(message, remoteId);
      break;
    case 'accept':
    case 'cancel':
      onTransferControl(message, remoteId);
      break;
    default:
      break;
  }
}

function showText(content, remoteId) {
  const sender = senderLabel(remoteId);
  const entry = makeTextEntry(content, 'received', sender.text);
  entry.dataset.identity = sender.status;
  appendEntry(entry);
  noteMessage(sender.text, content);
}

/** Sends a text to every peer and shows it as our own. */
export function sendText(text) {
  const message = { type: 'text', content: text, senderId: userId() };
  for (const record of peerRecords().values()) sendControl(record, message);
  appendEntry(makeTextEntry(text, 'sent', 'Me'), { own: true });
}
