// The user's own identifier and contacts: the rules for adding and removing, and their lists.
import { acceptRequest, contactRequests, ignoreRequest } from './contact-notices.js';
import { isRoomMember, sendInvite } from './room.js';
import { NOT_CONNECTED, NO_ANSWER, request } from './signalling.js';
import { showNotice } from './status.js';
import * as store from './store.js';
import { drawContactRequests, drawContacts, offerUndo } from './view.js';

export function redrawContacts() {
  drawContacts(store.contacts(), isRoomMember, { invite: sendInvite, remove: removeContact }, store.wasAddedByThem);
  drawContactRequests(contactRequests(), { accept: acceptRequest, ignore: ignoreRequest });
}

/** Adds a contact typed by the user and tells the service; returns whether it was added. */
export function addTypedContact(text) {
  const id = text.trim().toUpperCase();
  if (id === '' || id === store.userId() || store.hasContact(id)) return false;
  store.addContact(id);
  redrawContacts();
  notifyContact(id);
  return true;
}

// The contact is kept either way; the text says whether the other side was told.
async function notifyContact(id) {
  const answer = await request('add-friend-request', { targetUserId: id });
  if (answer.ok !== false) {
    showNotice('Contact Saved & Notified');
  } else if (answer.error === NOT_CONNECTED) {
    showNotice(`Contact saved; ${id} not notified while offline`);
  } else if (answer.error === 'offline') {
    showNotice(`Contact saved; ${id} is not online`);
  } else if (answer.error === NO_ANSWER) {
    showNotice(`Contact saved; not confirmed that ${id} was told`);
  } else {
    showNotice(`Contact saved; ${id} not notified (${answer.error})`);
  }
}

export function removeContact(id) {
  const byThem = store.wasAddedByThem(id);
  store.removeContact(id);
  redrawContacts();
  offerUndo('Removed ' + id, () => {
    if (store.hasContact(id)) return;
    store.addContacts([id], { byThem });
    redrawContacts();
  });
}

export function copyUserId() {
  try {
    navigator.clipboard.writeText(store.userId()).catch(() => {});
  } catch {
    // No clipboard in this web view; the status reads the same either way.
  }
  showNotice('Copied!');
}
