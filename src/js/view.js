// The view: the only module that touches the page's fixed elements (status line, identity,
// contact and member lists, the two screens, the invitation dialog, the chat history and inputs).
// It draws what it is given and hands what the user does to the actions it was wired with.
import { closeDialog, openDialog } from './dialog.js';
import { wireDrop, wirePaste } from './file-gestures.js';
import { wireHistory } from './history.js';
import { visibleName } from './names.js';
import { drawPerson } from './person-view.js';

// How long "Removed M-XXXXX — Undo" stays: long enough to read and reach the button.
const UNDO_MS = 6000;

const $ = (id) => document.getElementById(id);
let undoTimer = null;
let undoAction = null;

/** The status line's text, and the dot beside it (green only while online). */
export function drawStatusLine({ text, state }) {
  $('status-message').textContent = visibleName(text);
  $('status-dot').dataset.state = state;
}

export function showUserId(id) {
  $('my-user-id-text').textContent = visibleName(id);
}

/** This user's display name in its field; `invalid` marks what was typed as refused. */
export function showOwnName(name, invalid = false) {
  const input = $('display-name-input');
  if (!invalid) input.value = name;
  input.setAttribute('aria-invalid', invalid ? 'true' : 'false');
}

export function showKeepHistory(on) {
  $('keep-history-input').checked = on;
}

// "Dec 18, 14:05" for a moment not today, "14:05" for one today; empty for none.
function momentText(at) {
  if (!at) return '';
  const when = new Date(at);
  const time = `${String(when.getHours()).padStart(2, '0')}:${String(when.getMinutes()).padStart(2, '0')}`;
  if (when.toDateString() === new Date().toDateString()) return time;
  return `${when.toLocaleDateString(undefined, { month: 'short', day: 'numeric' })}, ${time}`;
}

function makeRecentRoomRow(room, actions) {
  const row = makeUiElement('div', 'friend-item recent-room');
  row.dataset.code = room.code;
  const about = makeUiElement('div', 'recent-room-about');
  about.append(makeUiElement('strong', 'recent-room-code', visibleName(room.code)));
  const names = room.names.map(visibleName).join(', ');
  if (names) about.append(makeUiElement('small', 'recent-room-names', names));
  const last = momentText(room.lastMessageAt);
  if (last) about.append(makeUiElement('small', 'recent-room-time', `Last message ${last}`));
  const rejoin = makeUiElement('button', 'btn-pro primary rejoin', 'Rejoin');
  rejoin.addEventListener('click', () => actions.rejoin(room.code));
  const forget = makeIconButton('btn-icon remove forget', `Forget room ${room.code}`, 'fa-xmark', () => actions.forget(room.code));
  const buttons = makeUiElement('div', 'recent-room-buttons');
  buttons.append(rejoin, forget);
  row.append(about, buttons);
  return row;
}

/** The recent rooms on the start screen; actions: { rejoin(code), forget(code) }. */
export function drawRecentRooms(rooms, actions) {
  const list = $('recent-rooms');
  list.replaceChildren(...rooms.map((room) => makeRecentRoomRow(room, actions)));
  $('recent-rooms-card').classList.toggle('hidden', rooms.length === 0);
}

export function showServer(url) {
  $('server-text').textContent = `Server: ${url}`;
}

/** The largest file to receive, in MB, or null for none; `invalid` marks what was typed as refused. */
export function showReceiveLimit(mb, invalid = false) {
  const input = $('largest-file-input');
  if (!invalid) input.value = mb === null ? '' : String(mb);
  input.setAttribute('aria-invalid', invalid ? 'true' : 'false');
}

/** Offers accepted without asking up to `mb` MB, or null for off; `invalid` marks what was typed as refused. */
export function showAutoAccept(mb, invalid = false) {
  const input = $('auto-accept-input');
  if (!invalid) input.value = mb === null ? '' : String(mb);
  input.setAttribute('aria-invalid', invalid ? 'true' : 'false');
}

// Builds an element; any text goes in as plain text, never as markup.
function makeUiElement(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

function makeIcon(name) {
  const icon = makeUiElement('i', 'fa-solid ' + name);
  icon.setAttribute('aria-hidden', 'true');
  return icon;
}

// The tooltip doubles as the button's accessible name: the icon alone says nothing to a reader.
function makeIconButton(className, title, icon, onClick) {
  const button = makeUiElement('button', className);
  button.title = title;
  button.setAttribute('aria-label', title);
  button.appendChild(makeIcon(icon));
  button.addEventListener('click', onClick);
  return button;
}

function makeEmptyListText() {
  const text = makeUiElement('p', null, 'No contacts.');
  text.style.cssText = 'text-align: center; opacity: 0.5; font-size: 11px; padding: 10px;';
  return text;
}

function makeContactRow({ person, byThem }, removable, actions) {
  const row = makeUiElement('div', 'friend-item');
  row.appendChild(drawPerson(makeUiElement('span'), person));
  if (byThem) row.appendChild(makeUiElement('small', 'contact-origin', 'added you'));
  const buttons = makeUiElement('div');
  buttons.style.cssText = 'display: flex; gap: 5px;';
  buttons.appendChild(makeIconButton('btn-icon invite', 'Invite', 'fa-plus', () => actions.invite(person.id)));
  if (removable) {
    buttons.appendChild(makeIconButton('btn-icon rename', 'Rename', 'fa-pen',
      () => startRenaming(row, person, actions.rename)));
    buttons.appendChild(makeIconButton('btn-icon remove', 'Remove', 'fa-trash', () => actions.remove(person.id)));
  }
  row.appendChild(buttons);
  return row;
}

// The contact's name becomes a field: Enter or leaving it keeps what was typed (empty: the name
// the contact gives themselves), Escape keeps the name as it was.
function startRenaming(row, person, rename) {
  const input = makeUiElement('input', 'rename-input');
  input.type = 'text';
  input.maxLength = 40;
  input.value = person.givenName || '';
  input.placeholder = person.name || person.id;
  input.setAttribute('aria-label', `Name for ${person.id}`);
  let done = false;
  const finish = (keep) => {
    if (done) return;
    done = true;
    if (keep) rename(person.id, input.value);
    else rename(person.id, null);
  };
  input.addEventListener('keydown', (event) => {
    if (event.isComposing || (event.key !== 'Enter' && event.key !== 'Escape')) return;
    event.preventDefault();
    finish(event.key === 'Enter');
  });
  input.addEventListener('blur', () => finish(true));
  row.firstElementChild.replaceWith(input);
  input.focus();
}

/**
 * Rebuilds both contact lists, the hidden one too; the room list leaves out current members.
 * Rows are { person, byThem, inRoom }; actions: { invite(id), remove(id), rename(id, text) } for
 * their buttons, where a rename with text null changes nothing.
 */
export function drawContacts(rows, actions) {
  const lists = [
    { element: $('friends-list'), rows, removable: true },
    { element: $('room-friends-list'), rows: rows.filter((row) => !row.inRoom), removable: false },
  ];
  for (const { element, rows: shown, removable } of lists) {
    element.replaceChildren();
    if (shown.length === 0) {
      element.appendChild(makeEmptyListText());
      continue;
    }
    for (const row of shown) element.appendChild(makeContactRow(row, removable, actions));
  }
}

function makeRequestRow(person, actions) {
  const row = makeUiElement('div', 'friend-item contact-request');
  row.appendChild(drawPerson(makeUiElement('span'), person));
  row.appendChild(makeUiElement('small', 'contact-origin', 'wants to add you'));
  const buttons = makeUiElement('div');
  buttons.style.cssText = 'display: flex; gap: 5px;';
  buttons.append(
    makeIconButton('btn-icon accept', 'Accept', 'fa-check', () => actions.accept(person.id)),
    makeIconButton('btn-icon remove', 'Ignore', 'fa-xmark', () => actions.ignore(person.id)));
  row.appendChild(buttons);
  return row;
}

/** Rebuilds both lists of people asking to become a contact; actions: { accept(id), ignore(id) }. */
export function drawContactRequests(people, actions) {
  for (const element of [$('contact-requests'), $('room-contact-requests')]) {
    element.replaceChildren(...people.map((person) => makeRequestRow(person, actions)));
    element.classList.toggle('hidden', people.length === 0);
  }
}

// A member's row: the dot and name, then how this client's connection to them stands
// ("connecting", "direct", "via relay", "failed: ..."); the own row has no connection.
function makeMemberRow({ member, person, own, connection, identity }, actions) {
  const dot = makeIcon('fa-circle');
  dot.style.color = own ? 'var(--success)' : 'var(--primary)';
  const label = makeUiElement('span');
  label.append(dot, ' ', drawPerson(makeUiElement('span', 'member-name'), person));
  const row = makeUiElement('div', 'member-item');
  row.appendChild(label);
  if (connection) {
    row.dataset.state = connection.state;
    row.appendChild(makeUiElement('small', 'member-state', connection.label));
  }
  if (identity) row.appendChild(makeIdentityMark(member, identity, actions));
  return row;
}

// "verified", "key changed" (a warning) or "not verified", with the safety number of a proven key;
// a changed key can be accepted once compared, and until then nothing is sent to the member.
function makeIdentityMark(member, identity, actions) {
  const mark = makeUiElement('small', 'member-identity', identity.label);
  mark.dataset.identity = identity.status;
  if (identity.publicKey) {
    const button = makeIconButton('btn-icon safety', 'Safety number', 'fa-shield-halved',
      () => actions.showSafety(member, identity.publicKey));
    mark.appendChild(button);
  }
  if (identity.status === 'key-changed') {
    const accept = makeUiElement('button', 'btn-pro small accept-key', 'Accept new key');
    accept.title = 'Messages and files to this member are held until you accept the new key';
    accept.addEventListener('click', () => actions.acceptKey(member));
    mark.appendChild(accept);
  }
  return mark;
}

/**
 * Rows as members.js makes them; actions: { showSafety(member, publicKey), acceptKey(member) }.
 */
export function drawMembers(rows, actions) {
  $('member-list').replaceChildren(...rows.map((row) => makeMemberRow(row, actions)));
}

/** The people nothing is sent to, since their key changed (person texts), under the message box. */
export function showHeldFor(names) {
  const note = $('held-note');
  note.textContent = names.length === 0 ? ''
    : `Not sent to ${names.map(visibleName).join(', ')}: their key changed. Compare the safety number, then accept the new key in the member list.`;
  note.classList.toggle('hidden', names.length === 0);
}

/** The safety number shared with `person`, to compare with them out of band. */
export function showSafetyNumber(person, number) {
  const modal = $('safety-modal');
  drawPerson($('safety-peer-text'), person);
  $('safety-number-text').textContent = number;
  openDialog(modal, document.querySelector('.app-shell'), () => closeDialog(modal));
}

/** Leaves the setup screen for the room screen, showing the room's code. */
export function showRoom(code) {
  $('active-room-id-text').textContent = visibleName(code);
  $('setup-view').classList.add('hidden');
  $('connected-view').classList.remove('hidden');
}

// Only the latest invitation is pending; a new one overwrites the dialog, open or not.
// Escape declines, as the Decline button does: nothing is sent.
export function showInvite(from, roomCode) {
  const modal = $('invite-modal');
  drawPerson($('inviter-id-text'), from);
  $('invite-room-code-text').textContent = visibleName(roomCode);
  modal.dataset.room = roomCode;
  openDialog(modal, document.querySelector('.app-shell'), () => closeDialog(modal));
}

function hideUndo() {
  clearTimeout(undoTimer);
  undoTimer = null;
  undoAction = null;
  $('undo-bar').classList.add('hidden');
}

/** Shows "`text` — Undo" for a few seconds; `undo` runs if the button is pressed meanwhile. */
export function offerUndo(text, undo) {
  clearTimeout(undoTimer);
  $('undo-text').textContent = visibleName(text) + ' \u2014';
  undoAction = undo;
  $('undo-bar').classList.remove('hidden');
  undoTimer = setTimeout(hideUndo, UNDO_MS);
}

// The name is kept when the field is left or Enter is pressed in it.
function wireOwnName(setDisplayName) {
  const input = $('display-name-input');
  input.addEventListener('change', () => setDisplayName(input.value));
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    setDisplayName(input.value);
  });
}

function wireClick(id, handler) {
  $(id).addEventListener('click', handler);
}

// Enter in a one-line field does what the button beside it does.
function submitOnEnter(inputId, buttonId) {
  $(inputId).addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    $(buttonId).click();
  });
}

function wireContactForm(buttonId, inputId, addContact, afterAdd = () => {}) {
  wireClick(buttonId, () => {
    const input = $(inputId);
    if (addContact(input.value)) input.value = '';
    afterAdd();
  });
  submitOnEnter(inputId, buttonId);
}

function wireInviteDialog(acceptInvite) {
  const modal = $('invite-modal');
  wireClick('accept-invite-btn', () => {
    if (acceptInvite(modal.dataset.room) !== false) closeDialog(modal);
  });
  wireClick('decline-invite-btn', () => closeDialog(modal));
}

// The message box grows with its lines up to the height the style sheet allows, then scrolls.
function fitToText(input) {
  input.style.height = 'auto';
  input.style.height = input.scrollHeight + 'px';
}

function wireChat(sendText, sendFiles) {
  const sendButton = $('send-message-btn');
  const input = $('chat-input');
  const fileInput = $('file-input');
  sendButton.addEventListener('click', () => {
    const text = input.value.trim();
    // A text refused (too long) stays in the box.
    if (!text || sendText(text) === false) return;
    input.value = '';
    fitToText(input);
  });
  // Enter sends; Shift+Enter is a new line, and so is Enter while an input method composes.
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    sendButton.click();
  });
  input.addEventListener('input', () => fitToText(input));
  wirePaste(input, sendFiles);
  wireDrop($('connected-view'), document.querySelector('.chat-window'), sendFiles);
  wireClick('select-file-btn', () => fileInput.click());
  fileInput.addEventListener('change', () => {
    const files = Array.from(fileInput.files);
    // Cleared so that choosing the same file again sends it again.
    fileInput.value = '';
    if (files.length > 0) sendFiles(files);
  });
}

/**
 * Connects the page's controls to the user's actions: copyId(), addContact(text) -> added,
 * createRoom(), joinByCode(text) -> what is wrong with the code or '', copyRoomCode(),
 * acceptInvite(roomCode) -> false when not sent, leaveSession(),
 * sendText(text), sendFiles(files), cancelFile(record), answerOffer(record, yes), fileSaved(record), changeReceiveLimit(text),
 * changeAutoAccept(text), setDisplayName(text), keepHistory(on), clearHistory().
 */
export function wireControls(actions) {
  wireClick('copy-my-id-btn', () => actions.copyId());
  wireClick('show-add-friend', () => $('add-friend-box').classList.toggle('hidden'));
  wireContactForm('add-friend-btn', 'add-friend-input', actions.addContact);
  wireClick('room-show-add-friend', () => $('room-add-friend-box').classList.toggle('hidden'));
  wireContactForm('room-add-friend-btn', 'room-add-friend-input', actions.addContact,
    () => $('room-add-friend-box').classList.add('hidden'));
  wireClick('create-room-btn', () => actions.createRoom());
  wireClick('join-room-btn', () => {
    $('join-room-error').textContent = actions.joinByCode($('join-room-input').value) || '';
  });
  wireClick('copy-room-code-btn', () => actions.copyRoomCode());
  submitOnEnter('join-room-input', 'join-room-btn');
  wireInviteDialog(actions.acceptInvite);
  wireClick('close-safety-btn', () => closeDialog($('safety-modal')));
  wireClick('end-session-btn', () => actions.leaveSession());
  $('largest-file-input').addEventListener('change', (event) => actions.changeReceiveLimit(event.target.value));
  $('auto-accept-input').addEventListener('change', (event) => actions.changeAutoAccept(event.target.value));
  wireChat(actions.sendText, actions.sendFiles);
  wireHistory({ cancel: actions.cancelFile, answer: actions.answerOffer, saved: actions.fileSaved });
  wireOwnName(actions.setDisplayName);
  $('keep-history-input').addEventListener('change', (event) => actions.keepHistory(event.target.checked));
  wireClick('clear-history-btn', () => actions.clearHistory());
  wireClick('undo-btn', () => {
    const undo = undoAction;
    hideUndo();
    if (undo) undo();
  });
}
