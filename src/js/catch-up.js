// The messages a member missed. When a peer's control channel opens, each side lists the ids of
// the signed messages it holds from the last day; each asks the other for those it lacks and
// takes only what it asked for. A message passed on by someone other than its author shows the
// author as verified only if its signature checks against the author's key as this user knows
// it; a signature that does not is a forgery and the message is dropped.
import { holdsMessage, insertRecord, messagesSince } from './conversation.js';
import {
  MAX_LISTED, heldIdsMessage, messagesMessage, readIds, readMessages, signedText, wantMessage,
} from './chat-messages.js';
import { acknowledgeCaughtUp } from './chat.js';
import { verifyText } from './identity-key.js';
import { firstKeyOf } from './known-keys.js';
import { describePeer, peerRecords, sendControl } from './mesh.js';
import { afterHello } from './peer-identity.js';
import { me, peerPerson, relayedPerson } from './people.js';
import { clearedAt } from './recent-rooms.js';
import { roomCode } from './room.js';
import { registeredKeyOf } from './roster.js';
import { userId } from './store.js';

// How far back members catch each other up.
const CATCH_UP_MS = 24 * 60 * 60 * 1000;
// A batch of messages stays well within what a data channel carries in one message.
const BATCH_CHARS = 60000;

// Per peer key, the ids asked of that peer and not yet received.
const asked = new Map();

function heldMessages() {
  const since = Math.max(Date.now() - CATCH_UP_MS, clearedAt(roomCode()));
  return messagesSince(since).filter((message) => message.signature).slice(-MAX_LISTED);
}

/** The peer's control channel is open: tell it what this member holds. */
export function offerCatchUp(record) {
  if (roomCode() === null) return;
  sendControl(record, heldIdsMessage(roomCode(), heldMessages().map((message) => message.id)));
}

/** Whether messages asked of the peer `peerKey` are still awaited. */
export function expectsMessages(peerKey) {
  return asked.has(peerKey);
}

/** The peer lost its record: what was asked of it will not come. */
export function forgetCatchUp(record) {
  const peer = describePeer(record);
  if (peer) asked.delete(peer.peerKey);
}

const inThisRoom = (wire) => roomCode() !== null && wire.room === roomCode();

/** "history-ids": ask the peer for what this member lacks. */
export function onHeldIds(wire, peerKey) {
  const record = peerRecords().get(peerKey);
  if (!record || !inThisRoom(wire)) return;
  const wanted = readIds(wire).filter((id) => !holdsMessage(id));
  if (wanted.length === 0) return;
  asked.set(peerKey, new Set(wanted));
  sendControl(record, wantMessage(roomCode(), wanted));
}

/** "history-want": send what the peer asked for, of what this member holds. */
export function onWant(wire, peerKey) {
  const record = peerRecords().get(peerKey);
  if (!record || !inThisRoom(wire)) return;
  const wanted = new Set(readIds(wire));
  let batch = [];
  let chars = 0;
  for (const message of heldMessages()) {
    if (!wanted.has(message.id)) continue;
    const length = JSON.stringify(message).length;
    if (batch.length > 0 && chars + length > BATCH_CHARS) {
      sendControl(record, messagesMessage(roomCode(), batch));
      batch = [];
      chars = 0;
    }
    batch.push(message);
    chars += length;
  }
  if (batch.length > 0) sendControl(record, messagesMessage(roomCode(), batch));
}

/** "history-messages": take those asked for, each once, checked against its author's key. */
export function onMessages(wire, peerKey) {
  if (!inThisRoom(wire)) return;
  const room = roomCode();
  afterHello(peerKey, async () => {
    const expected = asked.get(peerKey);
    if (!expected) return;
    for (const message of readMessages(wire)) {
      // More than was asked for is not taken.
      if (!expected.delete(message.id)) continue;
      await takeMessage(message, peerKey, room);
    }
    if (expected.size === 0 && asked.get(peerKey) === expected) asked.delete(peerKey);
  });
}

async function takeMessage(message, peerKey, room) {
  if (room !== roomCode() || holdsMessage(message.id) || message.at < clearedAt(room)) return;
  const key = firstKeyOf(message.author) ?? registeredKeyOf(message.author);
  const verified = key !== null && await verifyText(key, signedText(message, room), message.signature);
  // Signed, and not by the key known for its author: a forgery.
  if (key !== null && !verified) return;
  if (holdsMessage(message.id)) return;
  const own = message.author === userId();
  const from = own ? me() : relayedPerson(message.author, verified, peerPerson(peerKey));
  insertRecord({ kind: 'text', dir: own ? 'sent' : 'received', at: message.at, from, text: message.text, message });
  if (!own) acknowledgeCaughtUp(message);
}
