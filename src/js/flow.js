// Flow control of file chunks per peer: how long a chunk is, and how much may be on its way.

// Longest chunk: long enough that the per-message cost is small, short enough that a chat
// message on "control" never waits long behind one.
export const CHUNK_SIZE = 262144;
// Bytes sent and not yet acknowledged: enough to keep the link busy while acknowledgements come
// back, few enough that a chat message, which the receiver handles after the chunks that came
// before it, does not wait long behind them.
export const WINDOW_BYTES = 2 * 1024 * 1024;
// Bytes queued on the data channel above which sending pauses until "bufferedamountlow": the
// queue stays short, so chat on "control" is not held up behind it.
export const BUFFER_HIGH = 512 * 1024;
export const BUFFER_LOW = 128 * 1024;

// Chromium loses or refuses a message longer than the connection's limit.
export function maxMessageSize(record) {
  const limit = record.pc.sctp && record.pc.sctp.maxMessageSize;
  return typeof limit === 'number' && limit > 0 ? limit : Infinity;
}

/** Length of the next chunk to this peer. */
export function chunkLength(record) {
  return Math.min(CHUNK_SIZE, maxMessageSize(record));
}

/** Whether another chunk may go now: the window has room and the channel's queue is short. */
export function maySend(unacknowledged, channel) {
  return unacknowledged < WINDOW_BYTES && channel.bufferedAmount < BUFFER_HIGH;
}

const lowWatched = new WeakSet();

/** Calls `listener` each time the channel's queue drains below BUFFER_LOW. */
export function onBufferLow(channel, listener) {
  channel.bufferedAmountLowThreshold = BUFFER_LOW;
  if (lowWatched.has(channel)) return;
  lowWatched.add(channel);
  channel.addEventListener('bufferedamountlow', () => listener());
}
