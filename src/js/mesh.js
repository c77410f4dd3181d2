// The peer mesh: one RTCPeerConnection with a "control" and a "data" channel per other member,
// negotiated through the signalling service.
//
// A peer's record is kept under its peer key: the peer's connection id at the service when the
// record was made, by which chat, transfers and identities name the peer for the record's whole
// life. The connection id itself can change while the peer connection goes on working (the
// signalling service restarted, or the peer's own connection to it was cut): the peer then tells
// its new id over the control channel, and signalling for that peer goes to the new id.
import { iceConfiguration, watchIceServers } from './ice-config.js';
import { send } from './signalling.js';
import { userId } from './store.js';

// How long a member that came back to the service waits for its peers to learn its new id before
// it rejoins the room (after which the service announces it to them under that id).
const ANNOUNCE_WAIT_MS = 2000;
// Connection ids and user identifiers are short; anything longer is not one.
const MAX_ID_LENGTH = 64;

// Peer records by peer key: { pc, controlChannel, dataChannel }.
const connections = new Map();
// The peer's current connection id -> the peer key of its record.
const peerKeysByConnectionId = new Map();
// Per record: { peerKey, connectionId, userId, initiator, remoteCandidates, localTypes }; the
// last two say, once a connection failed, how far it got.
const peerInfo = new WeakMap();

// Candidates that arrive before the remote description is in place wait here, per connection, and
// are applied in arrival order right after it; an early candidate is never dropped.
const pendingCandidates = new WeakMap();

// Connection ids of peers this page cut off; their offers and announcements are ignored.
const refusedConnectionIds = new Set();

let peerEvents = { control() {}, data() {}, gone() {}, made() {}, opened() {} };
let announcement = null;

/**
 * Where the peers' traffic goes: control(text, peerKey) and data(bytes, peerKey) for each message,
 * gone(record, reason) once a peer's record is removed (reason "left" when the service said the
 * peer left the room, else "closed"), made(record) once one is made, opened(record) once its
 * control channel is open.
 */
export function routePeerEvents(events) {
  peerEvents = { made() {}, opened() {}, ...events };
}

/** The live map of peer records by peer key, for reading only. */
export function peerRecords() {
  return connections;
}

/** What is known of a record's peer (userId null until the peer says it); see peerInfo. */
export function describePeer(record) {
  return peerInfo.get(record) || null;
}

export function isOpen(channel) {
  return Boolean(channel) && channel.readyState === 'open';
}

/** Sends a control message to one peer; false when its channel cannot take it. */
export function sendControl(record, message) {
  if (!isOpen(record.controlChannel)) return false;
  try {
    record.controlChannel.send(JSON.stringify(message));
    return true;
  } catch {
    return false;
  }
}

function recordByConnectionId(connectionId) {
  const peerKey = peerKeysByConnectionId.get(connectionId);
  return peerKey === undefined ? null : connections.get(peerKey) || null;
}

// A peer can leave, and be announced again, while a negotiation step waits.
function isCurrent(record) {
  const info = peerInfo.get(record);
  return Boolean(info) && connections.get(info.peerKey) === record;
}

function isId(value) {
  return typeof value === 'string' && value !== '' && value.length <= MAX_ID_LENGTH;
}

// Our identifier rides along in the session description, where the signalling service passes it
// on untouched and older peers ignore it: the member list can then show the connection's state
// for the right member before any channel opens.
function describe(description) {
  return { type: description.type, sdp: description.sdp, senderId: userId() };
}

function learnUserId(record, description) {
  const info = peerInfo.get(record);
  if (info && description && isId(description.senderId)) info.userId = description.senderId;
}

// Each peer connection has a certificate of its own: the same fingerprint means the same
// connection negotiating again (an ICE restart), another means the peer made a new one.
function fingerprint(description) {
  const match = description && typeof description.sdp === 'string' && /^a=fingerprint:(.+)$/m.exec(description.sdp);
  return match ? match[1].trim() : null;
}

/** Makes and records a connection to the peer now named `connectionId`; null when there is one. */
function makeRecord(isInitiator, connectionId, peerUserId = null) {
  if (peerKeysByConnectionId.has(connectionId)) return null;
  let pc;
  try {
    pc = new RTCPeerConnection(iceConfiguration());
  } catch {
    return null;
  }
  // A peer key still held by a record whose peer has since changed id is not reused.
  let peerKey = connectionId;
  for (let n = 2; connections.has(peerKey); n += 1) peerKey = connectionId + '#' + n;
  const record = { pc, controlChannel: null, dataChannel: null };
  // Recorded before the first wait, so events for this peer that come meanwhile find it.
  connections.set(peerKey, record);
  peerKeysByConnectionId.set(connectionId, peerKey);
  peerInfo.set(record, {
    peerKey, connectionId, userId: peerUserId, initiator: isInitiator, remoteCandidates: 0, localTypes: new Set(),
  });
  pendingCandidates.set(pc, []);
  pc.onicecandidate = (event) => {
    const candidate = event.candidate;
    // The end of gathering carries no candidate and is not sent.
    if (!candidate || !candidate.candidate) return;
    if (candidate.type) peerInfo.get(record).localTypes.add(candidate.type);
    send('ice-candidate', { target: peerInfo.get(record).connectionId, candidate: candidate.toJSON() });
  };
  peerEvents.made(record);
  return record;
}

async function offerTo(record) {
  const { pc } = record;
  const info = peerInfo.get(record);
  const control = pc.createDataChannel('control', { ordered: true });
  const data = pc.createDataChannel('data', { ordered: true });
  setupDataHandlers(info.peerKey, control, data);
  try {
    const description = await pc.createOffer();
    await pc.setLocalDescription(description);
    if (!isCurrent(record)) return;
    send('offer', { target: info.connectionId, offer: describe(description) });
  } catch {
    // A failed negotiation is not retried here; the peer watch sees the connection fail.
  }
}

async function answerTo(record, offer) {
  const { pc } = record;
  const info = peerInfo.get(record);
  try {
    await applyRemoteDescription(pc, offer);
    const description = await pc.createAnswer();
    await pc.setLocalDescription(description);
    if (!isCurrent(record)) return;
    send('answer', { target: info.connectionId, answer: describe(description) });
  } catch {
    // As above: the peer watch sees the connection fail.
  }
}

function createAnswerer(connectionId, offer) {
  const record = makeRecord(false, connectionId, isId(offer && offer.senderId) ? offer.senderId : null);
  if (!record) return;
  const { peerKey } = peerInfo.get(record);
  record.pc.ondatachannel = (event) => onRemoteChannel(peerKey, record, event.channel);
  answerTo(record, offer);
}

async function applyRemoteDescription(pc, description) {
  await pc.setRemoteDescription(description);
  const waiting = pendingCandidates.get(pc) || [];
  pendingCandidates.delete(pc);
  for (const candidate of waiting) pc.addIceCandidate(candidate).catch(() => {});
}

// The answerer gets the two channels in either order; both get handlers once both are here.
function onRemoteChannel(peerKey, record, channel) {
  if (!isCurrent(record)) return;
  if (channel.label === 'control' && !record.controlChannel) {
    record.controlChannel = channel;
    // The peer says hello as soon as its end is open, maybe before "data" reaches us.
    channel.onmessage = (event) => peerEvents.control(event.data, peerKey);
  } else if (channel.label === 'data' && !record.dataChannel) {
    record.dataChannel = channel;
  } else {
    return;
  }
  if (record.controlChannel && record.dataChannel) {
    setupDataHandlers(peerKey, record.controlChannel, record.dataChannel);
  }
}

function setupDataHandlers(peerKey, cc, dc) {
  const record = connections.get(peerKey);
  if (!record) return;
  record.controlChannel = cc;
  record.dataChannel = dc;
  dc.binaryType = 'arraybuffer';
  cc.onmessage = (event) => peerEvents.control(event.data, peerKey);
  dc.onmessage = (event) => peerEvents.data(event.data, peerKey);
  // The answerer may be handed a channel that is open already.
  if (cc.readyState === 'open') peerEvents.opened(record);
  else cc.onopen = () => { if (connections.get(peerKey) === record) peerEvents.opened(record); };
  // A late close of a replaced connection's channel must not remove the peer's new record.
  cc.onclose = () => {
    const current = connections.get(peerKey);
    if (current && current.controlChannel === cc) cleanupPeer(peerKey);
  };
}

function cleanupPeer(peerKey, reason = 'closed') {
  const record = connections.get(peerKey);
  if (!record) return;
  connections.delete(peerKey);
  const info = peerInfo.get(record);
  if (peerKeysByConnectionId.get(info.connectionId) === peerKey) peerKeysByConnectionId.delete(info.connectionId);
  try {
    record.pc.close();
  } catch {
    // Already closed.
  }
  peerEvents.gone(record, reason);
}

/**
 * Closes the connection to `peerKey`'s peer for good: it is not offered to again, and its offers
 * are not answered. False when there was no such peer.
 */
export function disconnectPeer(peerKey) {
  const record = connections.get(peerKey);
  if (!record) return false;
  refusedConnectionIds.add(peerInfo.get(record).connectionId);
  cleanupPeer(peerKey);
  return true;
}

/**
 * After the connection to `peerKey`'s peer failed: closes it and offers a new one to the same peer.
 * Only the side that made the first offer does this, so the two sides never both offer.
 * Returns the new record, or null.
 */
export function rebuildPeer(peerKey) {
  const old = connections.get(peerKey);
  const info = old && peerInfo.get(old);
  if (!info || !info.initiator) return null;
  cleanupPeer(peerKey);
  const record = makeRecord(true, info.connectionId, info.userId);
  if (record) offerTo(record);
  return record;
}

/** Restarts ICE on `peerKey`'s connection (new addresses, same channels); the first offerer does it. */
export async function restartIce(peerKey) {
  const record = connections.get(peerKey);
  const info = record && peerInfo.get(record);
  if (!info || !info.initiator || record.pc.signalingState !== 'stable') return false;
  try {
    const description = await record.pc.createOffer({ iceRestart: true });
    await record.pc.setLocalDescription(description);
    if (!isCurrent(record)) return false;
    return send('offer', { target: info.connectionId, offer: describe(description) });
  } catch {
    return false;
  }
}

/**
 * Tells every peer with an open control channel this client's new connection id, and resolves
 * once each has confirmed it or the wait is over.
 */
export function announceConnectionId(id) {
  if (announcement) announcement.finish();
  return new Promise((resolve) => {
    const waiting = new Set();
    for (const [peerKey, record] of connections) {
      if (sendControl(record, { type: 'peer-id', peerId: id })) waiting.add(peerKey);
    }
    if (waiting.size === 0) {
      resolve();
      return;
    }
    const finish = () => {
      clearTimeout(timer);
      if (announcement === current) announcement = null;
      resolve();
    };
    const timer = setTimeout(finish, ANNOUNCE_WAIT_MS);
    const current = { id, waiting, finish };
    announcement = current;
  });
}

/** A "peer-id" or "peer-id-ok" control message from the peer under `peerKey`. */
export function onPeerIdMessage(message, peerKey) {
  const record = connections.get(peerKey);
  if (!record || !isId(message.peerId)) return;
  if (message.type === 'peer-id-ok') {
    if (!announcement || announcement.id !== message.peerId) return;
    announcement.waiting.delete(peerKey);
    if (announcement.waiting.size === 0) announcement.finish();
    return;
  }
  const info = peerInfo.get(record);
  // A peer can take a new id for itself, never one that names another peer.
  const holder = peerKeysByConnectionId.get(message.peerId);
  if (holder !== undefined && holder !== peerKey) return;
  if (peerKeysByConnectionId.get(info.connectionId) === peerKey) peerKeysByConnectionId.delete(info.connectionId);
  peerKeysByConnectionId.set(message.peerId, peerKey);
  info.connectionId = message.peerId;
  sendControl(record, { type: 'peer-id-ok', peerId: message.peerId });
}

// New relay credentials reach the connections already made too (an ICE restart uses them).
watchIceServers(() => {
  const { iceServers } = iceConfiguration();
  for (const record of connections.values()) {
    const { pc } = record;
    if (typeof pc.setConfiguration !== 'function') continue;
    try {
      pc.setConfiguration({ ...pc.getConfiguration(), iceServers });
    } catch {
      // A closed connection takes no configuration.
    }
  }
});

export function onPeerJoined(data) {
  if (!data || !isId(data.peerId) || refusedConnectionIds.has(data.peerId)) return;
  const record = makeRecord(true, data.peerId);
  if (record) offerTo(record);
}

export function onOfferReceived(data) {
  if (!data || !isId(data.from) || !data.offer || refusedConnectionIds.has(data.from)) return;
  const record = recordByConnectionId(data.from);
  if (!record) {
    createAnswerer(data.from, data.offer);
    return;
  }
  const offered = fingerprint(data.offer);
  // An offer that names no certificate cannot be told apart from the one being answered.
  if (offered === null) return;
  if (offered === fingerprint(record.pc.remoteDescription)) {
    // The same connection negotiating again: an ICE restart.
    learnUserId(record, data.offer);
    answerTo(record, data.offer);
    return;
  }
  // The peer gave up its connection to us and made a new one.
  cleanupPeer(peerInfo.get(record).peerKey);
  createAnswerer(data.from, data.offer);
}

export async function onAnswerReceived(data) {
  const record = data && recordByConnectionId(data.from);
  if (!record) return;
  learnUserId(record, data.answer);
  try {
    await applyRemoteDescription(record.pc, data.answer);
  } catch {
    // A rejected answer leaves the connection unconnected; the peer watch sees it fail.
  }
}

export function onIceCandidateReceived(data) {
  const record = data && recordByConnectionId(data.from);
  const candidate = data && data.candidate;
  if (!record || !candidate || (typeof candidate === 'object' && !candidate.candidate)) return;
  peerInfo.get(record).remoteCandidates += 1;
  const waiting = pendingCandidates.get(record.pc);
  if (waiting) {
    waiting.push(candidate);
    return;
  }
  try {
    record.pc.addIceCandidate(candidate).catch(() => {});
  } catch {
    // A candidate that cannot be added is skipped.
  }
}

// The service names the peer by its current id; a "peer-left" for an id the peer has since
// given up concerns a connection to the service that is gone, not the peer.
export function onPeerLeft(data) {
  const record = data && recordByConnectionId(data.peerId);
  if (record) cleanupPeer(peerInfo.get(record).peerKey, 'left');
}
