// How many control messages, and how many bytes of them, one peer may send: two token buckets.
// Honest traffic peaks when a user sends a few hundred small or empty files at once (one
// announcement each, with an "accept" back from the receiver); typed chat stays far below, in
// messages and in bytes. Acknowledgements that credit a chunk of ours are not counted here: our
// own window bounds them, at any transfer speed. Nor are the messages this client asked a peer
// for (catch-up): what it asked for bounds them.

// Messages a peer may send at once.
export const BURST = 500;
// Messages per second that a peer may keep up.
export const PER_SECOND = 100;
// Messages dropped since the bucket was last full, after which the peer counts as flooding.
export const FLOOD_DROPS = 1000;
// Bytes a peer may send at once: a few of the longest texts.
export const BYTES_BURST = 1024 * 1024;
// Bytes per second a peer may keep up: far more than anyone types, far less than freezes a page.
export const BYTES_PER_SECOND = 256 * 1024;
// Bytes dropped since the byte bucket was last full, after which the peer counts as flooding.
export const FLOOD_BYTES = 16 * 1024 * 1024;
// Messages up to this long are bounded by the message rate alone (100 per second of them is
// little), so a short message never waits behind a peer's long ones.
export const SHORT_MESSAGE_BYTES = 4096;

/**
 * A fresh limit for one peer; `now()` gives milliseconds. admit(length) answers "pass", "drop"
 * (over a rate: the message is ignored) or "flood" (the peer keeps going over it).
 */
export function makeControlLimit(now = () => Date.now()) {
  let tokens = BURST;
  let byteTokens = BYTES_BURST;
  let dropped = 0;
  let droppedBytes = 0;
  let last = now();
  const refill = () => {
    const at = now();
    // A clock set back refills nothing.
    const elapsed = Math.max(0, at - last);
    tokens = Math.min(BURST, tokens + (elapsed * PER_SECOND) / 1000);
    byteTokens = Math.min(BYTES_BURST, byteTokens + (elapsed * BYTES_PER_SECOND) / 1000);
    last = at;
    if (tokens === BURST) dropped = 0;
    if (byteTokens === BYTES_BURST) droppedBytes = 0;
  };
  return {
    admit(length = 0) {
      refill();
      const bytes = length > SHORT_MESSAGE_BYTES ? length : 0;
      if (tokens >= 1 && byteTokens >= bytes) {
        tokens -= 1;
        byteTokens -= bytes;
        return 'pass';
      }
      dropped += 1;
      droppedBytes += bytes;
      return dropped >= FLOOD_DROPS || droppedBytes >= FLOOD_BYTES ? 'flood' : 'drop';
    },
  };
}
