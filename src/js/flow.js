// Flow control of file chunks per peer: the chunk length grows with quick acknowledgements and
// halves with slow ones, within the connection's message limit.

// First and smallest chunk: small enough to fit any peer's message limit and slow link.
export const MIN_CHUNK_SIZE = 65536;
// Largest chunk the length may grow to, where the connection takes messages that long.
export const MAX_CHUNK_SIZE = 524288;
const CHUNK_GROWTH = 16384;
// An acknowledgement quicker than this grows the chunk length; a slower one than SLOW halves it.
const FAST_ACK_MS = 150;
const SLOW_ACK_MS = 500;

/** The flow-control fields of a new peer record. */
export function newFlow() {
  return { currentChunkSize: MIN_CHUNK_SIZE, lastAckTime: Date.now(), ackReceived: true };
}

// Chromium loses or refuses a message longer than the connection's limit.
export function maxMessageSize(record) {
  const limit = record.pc.sctp && record.pc.sctp.maxMessageSize;
  return typeof limit === 'number' && limit > 0 ? limit : Infinity;
}

export function adaptChunkSize(record, latency) {
  if (latency < FAST_ACK_MS) {
    // Growth stops at the connection's message limit; a smaller limit still caps each read.
    const ceiling = Math.max(MIN_CHUNK_SIZE, Math.min(MAX_CHUNK_SIZE, maxMessageSize(record)));
    record.currentChunkSize = Math.min(record.currentChunkSize + CHUNK_GROWTH, ceiling);
  } else if (latency > SLOW_ACK_MS) {
    record.currentChunkSize = Math.max(Math.floor(record.currentChunkSize / 2), MIN_CHUNK_SIZE);
  }
}
