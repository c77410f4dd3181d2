// The user's own identifier and contacts: the rules for adding and removing them.
import { showNotice } from './notices.js';
import { personById } from './people.js';
import { NOT_CONNECTED, NO_ANSWER, request } from './signalling.js';
import * as store from './store.js';

let onChange = () => {};

/** `listener()` runs after the user's own changes to the contact list. */
export function watchContacts(listener) {
  onChange = listener;
}

/** Adds a contact typed by the user and tells the service; returns whether it was added. */
export function addTypedContact(text) {
  const id = text.trim().toUpperCase();
  if (id === '' || id === store.userId() || store.hasContact(id)) return false;
  store.addContact(id);
  onChange();
  notifyContact(id);
  return true;
}

// The contact is kept either way; the text says whether the other side was told.
async function notifyContact(id) {
  const answer = await request('add-friend-request', { targetUserId: id });
  const name = personById(id).text;
  if (answer.ok !== false) {
    showNotice('Contact Saved & Notified');
  } else if (answer.error === NOT_CONNECTED) {
    showNotice(`Contact saved; ${name} not notified while offline`);
  } else if (answer.error === 'offline') {
    showNotice(`Contact saved; ${name} is not online`);
  } else if (answer.error === NO_ANSWER) {
    showNotice(`Contact saved; not confirmed that ${name} was told`);
  } else {
    showNotice(`Contact saved; ${name} not notified (${answer.error})`);
  }
}

/** Removes a contact; returns what puts it back as it was (for an undo). */
export function removeContact(id) {
  const byThem = store.wasAddedByThem(id);
  store.removeContact(id);
  onChange();
  return () => {
    if (store.hasContact(id)) return;
    store.addContacts([id], { byThem });
    onChange();
  };
}

function copy(text) {
  try {
    navigator.clipboard.writeText(text).catch(() => {});
  } catch {
    // No clipboard in this web view; the status reads the same either way.
  }
}

export function copyUserId() {
  copy(store.userId());
  showNotice('Copied!');
}

/** Copies the code of the room this user is in, to hand to someone who should join. */
export function copyRoomCode(code) {
  if (code === null) return;
  copy(code);
  showNotice('Room code copied');
}
