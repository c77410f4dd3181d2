// Flow control of file chunks per peer: how long a chunk is, and how much may be on its way.

// Longest chunk: long enough that the per-message cost is small.
export const CHUNK_SIZE = 262144;
// Shortest chunk, and the first before the link's pace is known: what senders have always used.
export const MIN_CHUNK_SIZE = 65536;
// Bytes sent and not yet acknowledged: enough to keep the link busy while acknowledgements come
// back, few enough that a chat message, which the receiver handles after the chunks that came
// before it, does not wait long behind them.
export const WINDOW_BYTES = 2 * 1024 * 1024;
// A chat message on "control" goes out only after the chunk being sent and, on some engines, the
// whole queue of "data" before it. So chunks and that queue are cut to about this long at the
// link's pace: on a slow link a 256 KiB chunk alone would hold chat for a fifth of a second.
const PACE_MS = 25;
const CHUNK_STEP = 16 * 1024;
const MIN_QUEUE = 64 * 1024;
const MAX_QUEUE = 512 * 1024;
// The pace is measured over acknowledgements at least this far apart.
const MEASURE_MS = 500;

/** The pace of the link to one peer, in bytes acknowledged per second (0 while unknown). */
export function newPace() {
  return { rate: 0, bytes: 0, since: 0 };
}

/** A file starts: the time since the last one is not the link's. */
export function restartPace(pace) {
  pace.bytes = 0;
  pace.since = 0;
}

/** Counts `bytes` acknowledged at `now` (ms). */
export function notePace(pace, bytes, now) {
  if (!pace.since) {
    pace.since = now;
    return;
  }
  pace.bytes += bytes;
  const elapsed = now - pace.since;
  if (elapsed < MEASURE_MS) return;
  const rate = (pace.bytes * 1000) / elapsed;
  pace.rate = pace.rate ? (pace.rate + rate) / 2 : rate;
  pace.bytes = 0;
  pace.since = now;
}

const pacedBytes = (pace) => (pace.rate * PACE_MS) / 1000;

// Chromium loses or refuses a message longer than the connection's limit.
export function maxMessageSize(record) {
  const limit = record.pc.sctp && record.pc.sctp.maxMessageSize;
  return typeof limit === 'number' && limit > 0 ? limit : Infinity;
}

/** Length of the next chunk to this peer. */
export function chunkLength(record, pace) {
  const paced = Math.max(MIN_CHUNK_SIZE, Math.floor(pacedBytes(pace) / CHUNK_STEP) * CHUNK_STEP);
  return Math.min(CHUNK_SIZE, paced, maxMessageSize(record));
}

/** Bytes queued on the data channel above which sending pauses until "bufferedamountlow". */
export function queueLimit(pace) {
  if (!pace.rate) return 2 * MIN_CHUNK_SIZE;
  return Math.min(MAX_QUEUE, Math.max(MIN_QUEUE, Math.round(pacedBytes(pace))));
}

/** Whether another chunk may go now: the window has room and the channel's queue is short. */
export function maySend(unacknowledged, channel, pace) {
  return unacknowledged < WINDOW_BYTES && channel.bufferedAmount < queueLimit(pace);
}

const lowWatched = new WeakSet();

/** Calls `listener` each time the channel's queue drains to a quarter of its limit. */
export function onBufferLow(channel, listener, pace) {
  channel.bufferedAmountLowThreshold = Math.floor(queueLimit(pace) / 4);
  if (lowWatched.has(channel)) return;
  lowWatched.add(channel);
  channel.addEventListener('bufferedamountlow', () => listener());
}
