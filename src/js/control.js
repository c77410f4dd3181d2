// Every control message from a peer comes through here: it is read (one JSON object per text
// message on the peer's "control" channel), held to the peer's limits, and handed to the module
// of its type. Anything that is not a known, well-formed message is dropped.
import { expectsMessages, onHeldIds, onMessages, onWant } from './catch-up.js';
import { onChatText, onDelivered } from './chat.js';
import { onPeerIdMessage } from './mesh.js';
import { admitControl } from './peer-flood.js';
import { onHello } from './peer-identity.js';
import { LONGEST_ACK, transferIdOf } from './transfer-messages.js';
import {
  onAck, onFileAnnounced, onOfferControl, onPeerOfThisRelease, onTransferControl,
} from './transfer.js';

// What a page of the previous release sends: any other type comes from a page of this release.
const PREVIOUS_RELEASE_TYPES = new Set(['text', 'file_meta', 'ack']);

function readMessage(raw) {
  try {
    const message = JSON.parse(raw);
    return message && typeof message === 'object' && !Array.isArray(message) ? message : null;
  } catch {
    return null;
  }
}

/** One text message from the peer `peerKey`'s control channel. */
export function onControlMessage(raw, peerKey) {
  if (typeof raw !== 'string') return;
  let message = raw.length <= LONGEST_ACK ? readMessage(raw) : null;
  // An acknowledgement of a chunk we sent is bounded by our own window, not by the peer's limit.
  if (message && message.type === 'ack' && onAck(transferIdOf(message), peerKey)) return;
  // So are the messages we asked the peer for; it can send them only while we wait for them.
  if (expectsMessages(peerKey)) {
    message = message || readMessage(raw);
    if (message && message.type === 'history-messages') {
      onMessages(message, peerKey);
      return;
    }
  }
  if (!admitControl(peerKey, raw.length)) return;
  if (raw.length > LONGEST_ACK && !message) message = readMessage(raw);
  if (message) dispatch(message, peerKey);
}

function dispatch(message, peerKey) {
  if (typeof message.type === 'string' && !PREVIOUS_RELEASE_TYPES.has(message.type)) onPeerOfThisRelease(peerKey);
  switch (message.type) {
    case 'text':
      onChatText(message, peerKey);
      break;
    case 'file_meta':
      onFileAnnounced(message, peerKey);
      break;
    case 'hello':
      onHello(message, peerKey);
      break;
    case 'peer-id':
    case 'peer-id-ok':
      onPeerIdMessage(message, peerKey);
      break;
    case 'accept':
    case 'cancel':
      onTransferControl(message, peerKey);
      break;
    case 'file-offer':
    case 'offer-seen':
    case 'offer-answer':
      onOfferControl(message, peerKey);
      break;
    case 'delivered':
      onDelivered(message, peerKey);
      break;
    case 'history-ids':
      onHeldIds(message, peerKey);
      break;
    case 'history-want':
      onWant(message, peerKey);
      break;
    case 'history-messages':
      onMessages(message, peerKey);
      break;
    default:
      break;
  }
}
