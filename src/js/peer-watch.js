// Watches each peer connection: whether it is connecting, connected (directly or through a
// relay), briefly lost, or failed and why. A lost connection gets an ICE restart; a failed one is
// rebuilt, at a bounded rate. The member list shows each member's state; the conversation says
// when a member cannot be reached.
import { addNotice } from './conversation.js';
import { hasRelay } from './ice-config.js';
import { describePeer, peerRecords, rebuildPeer, restartIce } from './mesh.js';
import { personById } from './people.js';
import { isConnected } from './signalling.js';

// A connection that is "disconnected" often comes back by itself within a few seconds; after
// this it gets an ICE restart.
const RESTART_AFTER_MS = 3000;
// Waits before rebuilding a failed connection, one per attempt in a row; the last one repeats.
const REBUILD_DELAYS_MS = [1000, 3000, 10000, 30000];

// Per record: { state, route, reason, attempt, candidateErrors, restartTimer, rebuildTimer, told }.
const watches = new WeakMap();
let onChange = () => {};

const LABELS = {
  connecting: () => 'connecting\u2026',
  disconnected: () => 'reconnecting\u2026',
};

/** `listener()` runs whenever a member's connection state changes. */
export function watchPeerStates(listener) {
  onChange = listener;
}

/** Starts watching a new peer connection; `carried` is the watch of the connection it replaces. */
export function watchPeer(record, carried = null) {
  const watch = {
    state: 'connecting',
    route: null,
    reason: carried ? carried.reason : null,
    attempt: carried ? carried.attempt : 0,
    told: carried ? carried.told : false,
    candidateErrors: [],
    restartTimer: null,
    rebuildTimer: null,
  };
  watches.set(record, watch);
  const { pc } = record;
  pc.onconnectionstatechange = () => onStateChange(record);
  pc.onicecandidateerror = (event) => {
    watch.candidateErrors.push({ url: String(event.url || ''), code: event.errorCode, text: String(event.errorText || '') });
  };
  onChange();
}

/** Stops the timers of a removed peer's watch. */
export function forgetWatch(record) {
  const watch = watches.get(record);
  if (!watch) return;
  clearTimeout(watch.restartTimer);
  clearTimeout(watch.rebuildTimer);
  watch.state = 'closed';
  onChange();
}

function connectionState(pc) {
  return pc.connectionState || pc.iceConnectionState || 'new';
}

function onStateChange(record) {
  const watch = watches.get(record);
  if (!watch || watch.state === 'closed') return;
  const state = connectionState(record.pc);
  clearTimeout(watch.restartTimer);
  if (state === 'connected') {
    onConnected(record, watch);
  } else if (state === 'disconnected') {
    watch.state = 'disconnected';
    watch.restartTimer = setTimeout(() => tryRestart(record, watch), RESTART_AFTER_MS);
  } else if (state === 'failed') {
    onFailed(record, watch);
    return;
  } else if (state === 'new' || state === 'connecting' || state === 'checking') {
    watch.state = 'connecting';
  }
  onChange();
}

function onConnected(record, watch) {
  watch.state = 'connected';
  watch.reason = null;
  watch.attempt = 0;
  watch.told = false;
  clearTimeout(watch.rebuildTimer);
  readRoute(record.pc).then((route) => {
    if (watch.state !== 'connected') return;
    watch.route = route;
    onChange();
  });
}

function tryRestart(record, watch) {
  if (watch.state !== 'disconnected') return;
  // Without the service the restart's offer cannot travel; try again once it is back.
  if (!isConnected()) {
    watch.restartTimer = setTimeout(() => tryRestart(record, watch), RESTART_AFTER_MS);
    return;
  }
  restartIce(describePeer(record).peerKey);
}

function onFailed(record, watch) {
  watch.state = 'failed';
  watch.route = null;
  watch.reason = failureReason(record, watch);
  if (!watch.told) {
    watch.told = true;
    const { userId } = describePeer(record);
    addNotice(`Cannot reach ${userId ? personById(userId).text : 'a member'}: ${watch.reason}`);
  }
  scheduleRebuild(record, watch);
  onChange();
}

function scheduleRebuild(record, watch) {
  if (!describePeer(record).initiator) return;
  const delay = REBUILD_DELAYS_MS[Math.min(watch.attempt, REBUILD_DELAYS_MS.length - 1)];
  watch.attempt += 1;
  watch.rebuildTimer = setTimeout(() => {
    if (watch.state !== 'failed') return;
    if (!isConnected()) {
      scheduleRebuild(record, watch);
      return;
    }
    const fresh = rebuildPeer(describePeer(record).peerKey);
    if (fresh) watchPeer(fresh, watch);
  }, delay);
}

async function readStats(pc) {
  try {
    const report = await pc.getStats();
    const stats = [];
    report.forEach((entry) => stats.push(entry));
    return stats;
  } catch {
    return [];
  }
}

/** "relay" when the selected candidate pair runs through a TURN relay on either end, else "direct". */
export async function readRoute(pc) {
  const stats = await readStats(pc);
  const byId = new Map(stats.map((entry) => [entry.id, entry]));
  const transport = stats.find((entry) => entry.type === 'transport' && entry.selectedCandidatePairId);
  const pair = (transport && byId.get(transport.selectedCandidatePairId))
    || stats.find((entry) => entry.type === 'candidate-pair' && entry.nominated && entry.state === 'succeeded');
  if (!pair) return null;
  const ends = [byId.get(pair.localCandidateId), byId.get(pair.remoteCandidateId)];
  return ends.some((end) => end && end.candidateType === 'relay') ? 'relay' : 'direct';
}

// Why a connection failed, from how far it got: the answer, the peer's addresses, a relay.
function failureReason(record, watch) {
  const info = describePeer(record);
  if (!record.pc.remoteDescription) return 'no answer from the peer';
  if (info.remoteCandidates === 0) return 'the peer sent no network address';
  if (!hasRelay()) return 'no direct path, and no relay server';
  if (!info.localTypes.has('relay')) {
    const refused = watch.candidateErrors.find((e) => /^turns?:/i.test(e.url));
    return refused ? `relay refused (${refused.code} ${refused.text})`.replace(' )', ')') : 'relay server unreachable';
  }
  return 'no path, even through the relay';
}

function describeWatch(watch) {
  if (watch.state === 'connected') {
    return { state: 'connected', label: watch.route === 'relay' ? 'via relay' : watch.route === 'direct' ? 'direct' : 'connected' };
  }
  if (watch.state === 'failed') return { state: 'failed', label: 'failed: ' + watch.reason };
  // A rebuilt connection still trying: the last failure stays in sight until it connects.
  if (watch.state === 'connecting' && watch.reason) {
    return { state: 'failed', label: `failed: ${watch.reason} \u2014 retrying` };
  }
  return { state: watch.state, label: LABELS[watch.state]() };
}

// The better of two states when one member has two connections (an old one, a new one).
const RANK = { connected: 3, disconnected: 2, connecting: 1, failed: 0 };

/** The state of this client's connection to member `userId`, for its row: { state, label } or null. */
export function memberConnectionState(userId) {
  let best = null;
  for (const record of peerRecords().values()) {
    const watch = watches.get(record);
    const info = describePeer(record);
    if (!watch || !info || info.userId !== userId || watch.state === 'closed') continue;
    const shown = describeWatch(watch);
    if (!best || RANK[shown.state] > RANK[best.state]) best = shown;
  }
  if (best) return best;
  // A peer of the previous release never names itself: while such a connection works, a member
  // without a connection of their own may well be that peer, and no state is shown rather than a
  // wrong one.
  const unnamedWorking = [...peerRecords().values()].some((record) =>
    !describePeer(record)?.userId && watches.get(record)?.state === 'connected');
  return unnamedWorking ? null : { state: 'connecting', label: LABELS.connecting() };
}
