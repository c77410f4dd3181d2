// Offers taken without asking: from verified contacts only, up to a size in MB (10^6 bytes, as
// sizes are shown) for the whole offer. None set (the default) means every offer waits for the
// user's answer.
import { parseLimit } from './receive-limit.js';
import { readLocal, writeLocal } from './storage.js';
import { setAutoAccept } from './transfer-receive.js';

const AUTO_ACCEPT_KEY = 'Moravel_auto_accept_mb';
const MB = 1000 * 1000;

function apply(mb) {
  setAutoAccept(mb === null ? null : mb * MB);
}

/** Applies the stored size at start; returns it for the view (null: off). */
export function loadAutoAccept() {
  const mb = parseLimit(readLocal(AUTO_ACCEPT_KEY));
  const size = mb === undefined ? null : mb;
  apply(size);
  return size;
}

/** The user typed a new size: keeps and applies it if valid; returns what now holds. */
export function changeAutoAccept(text) {
  const mb = parseLimit(text);
  if (mb === undefined) return { size: loadAutoAccept(), valid: false };
  writeLocal(AUTO_ACCEPT_KEY, mb === null ? '' : String(mb));
  apply(mb);
  return { size: mb, valid: true };
}
