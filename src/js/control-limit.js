// How many control messages one peer may send: a token bucket. Honest traffic peaks when a
// user sends a few hundred small or empty files at once (one announcement each, with an
// "accept" back from the receiver); typed chat stays far below. Acknowledgements that credit a
// chunk of ours are not counted here: our own window bounds them, at any transfer speed.

// Messages a peer may send at once.
export const BURST = 500;
// Messages per second that a peer may keep up.
export const PER_SECOND = 100;
// Messages dropped since the bucket was last full, after which the peer counts as flooding.
export const FLOOD_DROPS = 1000;

/**
 * A fresh limit for one peer; `now()` gives milliseconds. admit() answers "pass", "drop" (over
 * the rate: the message is ignored) or "flood" (the peer keeps going over it).
 */
export function makeControlLimit(now = () => Date.now()) {
  let tokens = BURST;
  let dropped = 0;
  let last = now();
  const refill = () => {
    const at = now();
    // A clock set back refills nothing.
    tokens = Math.min(BURST, tokens + (Math.max(0, at - last) * PER_SECOND) / 1000);
    last = at;
    if (tokens === BURST) dropped = 0;
  };
  return {
    admit() {
      refill();
      if (tokens >= 1) {
        tokens -= 1;
        return 'pass';
      }
      dropped += 1;
      return dropped >= FLOOD_DROPS ? 'flood' : 'drop';
    },
  };
}
