// The peer mesh: one RTCPeerConnection with a "control" and a "data" channel per other member,
// negotiated through the signalling service.
import { newFlow } from './flow.js';
import { STUN_URL } from './settings.js';
import { send } from './signalling.js';

// One public STUN server; no TURN server and no credentials.
const ICE_CONFIG = { iceServers: [{ urls: STUN_URL }] };

// Peer records by the peer's connection id: { pc, flow-control fields, controlChannel, dataChannel }.
const connections = new Map();

// Candidates that arrive before the remote description is in place wait here, per connection, and
// are applied in arrival order right after it; an early candidate is never dropped.
const pendingCandidates = new WeakMap();

let peerEvents = { control() {}, data() {}, gone() {} };

/**
 * Where the peers' traffic goes: control(text, peerId) and data(bytes, peerId) for each message,
 * gone(record) once a peer's record is removed.
 */
export function routePeerEvents(events) {
  peerEvents = events;
}

/** The live map of peer records, for reading only. */
export function peerRecords() {
  return connections;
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

// A peer can leave, and be announced again, while a negotiation step waits.
function isCurrentPeer(remoteId, pc) {
  const record = connections.get(remoteId);
  return Boolean(record) && record.pc === pc;
}

async function createPeerConnection(isInitiator, remoteSocketId, offer) {
  if (connections.has(remoteSocketId)) return;
  let pc;
  try {
    pc = new RTCPeerConnection(ICE_CONFIG);
  } catch {
    return;
  }
  // Recorded before the first wait, so events for this peer that come meanwhile find it.
  connections.set(remoteSocketId, { pc, ...newFlow(), controlChannel: null, dataChannel: null });
  pendingCandidates.set(pc, []);
  pc.onicecandidate = (event) => {
    const candidate = event.candidate;
    // The end of gathering carries no candidate and is not sent.
    if (!candidate || !candidate.candidate) return;
    send('ice-candidate', { target: remoteSocketId, candidate: candidate.toJSON() });
  };
  try {
    if (isInitiator) {
      const control = pc.createDataChannel('control', { ordered: true });
      const data = pc.createDataChannel('data', { ordered: true });
      setupDataHandlers(remoteSocketId, control, data);
      const description = await pc.createOffer();
      await pc.setLocalDescription(description);
      if (!isCurrentPeer(remoteSocketId, pc)) return;
      send('offer', { target: remoteSocketId, offer: plainDescription(description) });
    } else {
      pc.ondatachannel = (event) => onRemoteChannel(remoteSocketId, pc, event.channel);
      await applyRemoteDescription(pc, offer);
      const description = await pc.createAnswer();
      await pc.setLocalDescription(description);
      if (!isCurrentPeer(remoteSocketId, pc)) return;
      send('answer', { target: remoteSocketId, answer: plainDescription(description) });
    }
  } catch {
    // A failed negotiation is neither reported nor retried; the record stays until the peer leaves.
  }
}

function plainDescription(description) {
  return { type: description.type, sdp: description.sdp };
}

async function applyRemoteDescription(pc, description) {
  await pc.setRemoteDescription(description);
  const waiting = pendingCandidates.get(pc) || [];
  pendingCandidates.delete(pc);
  for (const candidate of waiting) pc.addIceCandidate(candidate).catch(() => {});
}

// The answerer gets the two channels in either order; both get handlers once both are here.
function onRemoteChannel(remoteId, pc, channel) {
  if (!isCurrentPeer(remoteId, pc)) return;
  const record = connections.get(remoteId);
  if (channel.label === 'control' && !record.controlChannel) {
    record.controlChannel = channel;
  } else if (channel.label === 'data' && !record.dataChannel) {
    record.dataChannel = channel;
  } else {
    return;
  }
  if (record.controlChannel && record.dataChannel) {
    setupDataHandlers(remoteId, record.controlChannel, record.dataChannel);
  }
}

function setupDataHandlers(remoteId, cc, dc) {
  const record = connections.get(remoteId);
  if (!record) return;
  record.controlChannel = cc;
  record.dataChannel = dc;
  dc.binaryType = 'arraybuffer';
  cc.onmessage = (event) => peerEvents.control(event.data, remoteId);
  dc.onmessage = (event) => peerEvents.data(event.data, remoteId);
  // A late close of a replaced connection's channel must not remove the peer's new record.
  cc.onclose = () => {
    const current = connections.get(remoteId);
    if (current && current.controlChannel === cc) cleanupPeer(remoteId);
  };
}

function cleanupPeer(id) {
  const record = connections.get(id);
  if (!record) return;
  connections.delete(id);
  try {
    record.pc.close();
  } catch {
    // Already closed.
  }
  peerEvents.gone(record);
}

export function onPeerJoined(data) {
  if (!data) return;
  createPeerConnection(true, data.peerId);
}

export function onOfferReceived(data) {
  if (!data) return;
  createPeerConnection(false, data.from, data.offer);
}

export async function onAnswerReceived(data) {
  const record = data && connections.get(data.from);
  if (!record) return;
  try {
    await applyRemoteDescription(record.pc, data.answer);
  } catch {
    // A rejected answer leaves the peer without channels until it leaves.
  }
}

export function onIceCandidateReceived(data) {
  const record = data && connections.get(data.from);
  const candidate = data && data.candidate;
  if (!record || !candidate || (typeof candidate === 'object' && !candidate.candidate)) return;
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

export function onPeerLeft(data) {
  if (!data) return;
  cleanupPeer(data.peerId);
}
