// The largest file this user takes from a peer, in MB (10^6 bytes, as sizes are shown): a larger
// one is refused when it is announced. None set means that only the free storage limits it.
import { largestFileSetting, keepLargestFileSetting } from './store.js';
import { setLargestFile } from './transfer-receive.js';

const MB = 1000 * 1000;

/** A positive whole number of MB, null for "no limit" (an empty field), undefined when invalid. */
export function parseLimit(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return null;
  if (!/^\d+$/.test(trimmed)) return undefined;
  const mb = Number(trimmed);
  return Number.isSafeInteger(mb * MB) && mb > 0 ? mb : undefined;
}

function apply(mb) {
  setLargestFile(mb === null ? Infinity : mb * MB);
}

/** Applies the stored limit at start; returns it for the view. */
export function loadReceiveLimit() {
  const mb = parseLimit(largestFileSetting());
  const limit = mb === undefined ? null : mb;
  apply(limit);
  return limit;
}

/** The user typed a new limit: keeps and applies it if valid; returns what now holds. */
export function changeReceiveLimit(text) {
  const mb = parseLimit(text);
  if (mb === undefined) return { limit: loadReceiveLimit(), valid: false };
  keepLargestFileSetting(mb === null ? '' : String(mb));
  apply(mb);
  return { limit: mb, valid: true };
}
