// Notices that another user added this one as a contact ("friend-added-notify"). Anyone who
// knows this user's identifier can send them, as often as they like: a notice from a member
// of the room adds them at once, marked as added by them; one from anyone else only asks, and
// nothing is kept until the user accepts. Notices that come together are handled together,
// with one redraw and one write.
import { rememberKey } from './known-keys.js';
import { showNotice } from './notices.js';
import { personById } from './people.js';
import { isRoomMember } from './roster.js';
import * as store from './store.js';

// Notices heeded per sender per minute: enough for someone removing and adding again.
const NOTICES_PER_MINUTE = 3;
const MINUTE_MS = 60000;
// Requests waiting for the user's answer; a newer one pushes out the oldest.
export const MAX_REQUESTS = 20;
// Notices that arrive within this time are handled together.
const BATCH_MS = 200;
// Identifiers are short; anything longer is not one.
const MAX_ID_LENGTH = 64;

// Requests by identifier, oldest first: the key the service checked for the sender, or null.
const requests = new Map();
// When each sender's recent notices came.
const recentBySender = new Map();
let waiting = [];
let batchTimer = null;
let onChange = () => {};

/** `listener()` redraws the contact lists after notices changed them or the requests. */
export function watchContactNotices(listener) {
  onChange = listener;
}

/** The identifiers asking to be contacts, oldest first. */
export function contactRequests() {
  return [...requests.keys()].filter((id) => !store.hasContact(id));
}

// The sender's identifier is taken as the service gives it: no trimming, case change or own-id test.
export function onFriendAddedNotify(data) {
  const id = data && data.newFriendId;
  if (typeof id !== 'string' || id === '' || id.length > MAX_ID_LENGTH || !withinRate(id)) return;
  waiting.push({ id, publicKey: typeof data.senderPublicKey === 'string' ? data.senderPublicKey : null });
  if (batchTimer === null) batchTimer = setTimeout(handleWaiting, BATCH_MS);
}

function withinRate(id) {
  const now = Date.now();
  const recent = (recentBySender.get(id) || []).filter((at) => now - at < MINUTE_MS);
  if (recent.length >= NOTICES_PER_MINUTE) return false;
  recent.push(now);
  recentBySender.set(id, recent);
  return true;
}

function forgetQuietSenders() {
  const now = Date.now();
  for (const [id, recent] of recentBySender) {
    if (recent.every((at) => now - at >= MINUTE_MS)) recentBySender.delete(id);
  }
}

function handleWaiting() {
  batchTimer = null;
  const notices = waiting;
  waiting = [];
  const added = [];
  let notice = null;
  for (const { id, publicKey } of notices) {
    if (store.hasContact(id) || added.includes(id)) {
      // The key the service checked for the sender becomes the contact's key, if it has none yet.
      if (publicKey) rememberKey(id, publicKey);
    } else if (isRoomMember(id)) {
      if (publicKey) rememberKey(id, publicKey);
      added.push(id);
      notice = personById(id).text + ' added you!';
    } else {
      requests.delete(id);
      requests.set(id, publicKey);
      notice = personById(id).text + ' wants to add you';
    }
  }
  while (requests.size > MAX_REQUESTS) requests.delete(requests.keys().next().value);
  if (added.length > 0) store.addContacts(added, { byThem: true });
  forgetQuietSenders();
  if (notice) showNotice(notice);
  onChange();
}

/** The user accepts `id`'s request: it becomes a contact, marked as added by them. */
export function acceptRequest(id) {
  if (!requests.has(id)) return;
  const publicKey = requests.get(id);
  requests.delete(id);
  if (publicKey) rememberKey(id, publicKey);
  if (!store.hasContact(id)) store.addContacts([id], { byThem: true });
  onChange();
}

/** The user ignores `id`'s request: nothing of it is kept. */
export function ignoreRequest(id) {
  if (requests.delete(id)) onChange();
}
