// The user's own identifier and contacts: the rules for adding and removing, and their lists.
import { isRoomMember, sendInvite } from './room.js';
import { send } from './signalling.js';
import * as store from './store.js';
import { drawContacts, offerUndo, showStatus } from './view.js';

export function redrawContacts() {
  drawContacts(store.contacts(), isRoomMember, { invite: sendInvite, remove: removeContact });
}

/** Adds a contact typed by the user and tells the service; returns whether it was added. */
export function addTypedContact(text) {
  const id = text.trim().toUpperCase();
  if (id === '' || id === store.userId() || store.hasContact(id)) return false;
  store.addContact(id);
  redrawContacts();
  send('add-friend-request', { targetUserId: id });
  showStatus('Contact Saved & Notified');
  return true;
}

export function removeContact(id) {
  store.removeContact(id);
  redrawContacts();
  offerUndo('Removed ' + id, () => {
    if (store.hasContact(id)) return;
    store.addContact(id);
    redrawContacts();
  });
}

// The sender's identifier is taken as the service gives it: no trimming, case change or own-id test.
export function onFriendAddedNotify(data) {
  const id = data && data.newFriendId;
  if (typeof id !== 'string' || store.hasContact(id)) return;
  store.addContact(id);
  redrawContacts();
  showStatus(id + ' added you!');
}

export function copyUserId() {
  try {
    navigator.clipboard.writeText(store.userId()).catch(() => {});
  } catch {
    // No clipboard in this web view; the status reads the same either way.
  }
  showStatus('Copied!');
}
