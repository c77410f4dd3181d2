// The view: the only module that touches the page's fixed elements (status line, identity,
// contact and member lists, the two screens, the invitation dialog, the chat history and inputs).
// It draws what it is given and hands what the user does to the actions it was wired with.

const $ = (id) => document.getElementById(id);

export function showStatus(text) {
  $('status-message').textContent = text;
}

export function showUserId(id) {
  $('my-user-id-text').textContent = id;
}

// Builds an element; any text goes in as plain text, never as markup.
function makeUiElement(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

function makeIcon(name) {
  return makeUiElement('i', 'fa-solid ' + name);
}

function makeIconButton(className, title, icon, onClick) {
  const button = makeUiElement('button', className);
  button.title = title;
  button.appendChild(makeIcon(icon));
  button.addEventListener('click', onClick);
  return button;
}

function makeEmptyListText() {
  const text = makeUiElement('p', null, 'No contacts.');
  text.style.cssText = 'text-align: center; opacity: 0.5; font-size: 11px; padding: 10px;';
  return text;
}

function makeContactRow(id, removable, actions) {
  const row = makeUiElement('div', 'friend-item');
  row.appendChild(makeUiElement('span', null, id));
  const buttons = makeUiElement('div');
  buttons.style.cssText = 'display: flex; gap: 5px;';
  buttons.appendChild(makeIconButton('btn-icon invite', 'Invite', 'fa-plus', () => actions.invite(id)));
  if (removable) {
    buttons.appendChild(makeIconButton('btn-icon remove', 'Remove', 'fa-trash', () => actions.remove(id)));
  }
  row.appendChild(buttons);
  return row;
}

/**
 * Rebuilds both contact lists, the hidden one too; the room list leaves out current members.
 * actions: { invite(id), remove(id) } for the rows' buttons.
 */
export function drawContacts(ids, isRoomMember, actions) {
  const lists = [
    { element: $('friends-list'), ids, removable: true },
    { element: $('room-friends-list'), ids: ids.filter((id) => !isRoomMember(id)), removable: false },
  ];
  for (const { element, ids: shown, removable } of lists) {
    element.replaceChildren();
    if (shown.length === 0) {
      element.appendChild(makeEmptyListText());
      continue;
    }
    for (const id of shown) element.appendChild(makeContactRow(id, removable, actions));
  }
}

function makeMemberRow(member, ownId) {
  const userId = String(member && member.userId);
  const dot = makeIcon('fa-circle');
  dot.style.color = userId === ownId ? 'var(--success)' : 'var(--primary)';
  const label = makeUiElement('span');
  label.append(dot, ' ' + userId);
  const row = makeUiElement('div', 'member-item');
  row.appendChild(label);
  return row;
}

export function drawMembers(members, ownId) {
  $('member-list').replaceChildren(...members.map((member) => makeMemberRow(member, ownId)));
}

/** Leaves the setup screen for the room screen, showing the room's code. */
export function showRoom(code) {
  $('active-room-id-text').textContent = code;
  $('setup-view').classList.add('hidden');
  $('connected-view').classList.remove('hidden');
}

// Only the latest invitation is pending; a new one overwrites the dialog, open or not.
export function showInvite(fromUserId, roomCode) {
  const modal = $('invite-modal');
  $('inviter-id-text').textContent = fromUserId;
  modal.dataset.room = roomCode;
  modal.classList.add('active');
}

/** Adds an entry to the chat history and keeps the newest entry in sight. */
export function appendEntry(entry) {
  const history = $('chat-history');
  history.appendChild(entry);
  history.scrollTop = history.scrollHeight;
}

function wireClick(id, handler) {
  $(id).addEventListener('click', handler);
}

function wireContactForm(buttonId, inputId, addContact, afterAdd = () => {}) {
  wireClick(buttonId, () => {
    const input = $(inputId);
    if (addContact(input.value)) input.value = '';
    afterAdd();
  });
}

function wireInviteDialog(acceptInvite) {
  const modal = $('invite-modal');
  wireClick('accept-invite-btn', () => {
    acceptInvite(modal.dataset.room);
    modal.classList.remove('active');
  });
  wireClick('decline-invite-btn', () => modal.classList.remove('active'));
}

function wireChat(sendText, sendFile) {
  const sendButton = $('send-message-btn');
  const input = $('chat-input');
  const fileInput = $('file-input');
  sendButton.addEventListener('click', () => {
    const text = input.value.trim();
    if (!text) return;
    sendText(text);
    input.value = '';
  });
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') sendButton.click();
  });
  wireClick('select-file-btn', () => fileInput.click());
  fileInput.addEventListener('change', () => {
    const files = Array.from(fileInput.files);
    // Cleared so that choosing the same file again sends it again.
    fileInput.value = '';
    for (const file of files) sendFile(file);
  });
}

/**
 * Connects the page's controls to the user's actions: copyId(), addContact(text) -> added,
 * createRoom(), joinByCode(text), acceptInvite(roomCode), leaveSession(), sendText(text),
 * sendFile(file).
 */
export function wireControls(actions) {
  wireClick('copy-my-id-btn', () => actions.copyId());
  wireClick('show-add-friend', () => $('add-friend-box').classList.toggle('hidden'));
  wireContactForm('add-friend-btn', 'add-friend-input', actions.addContact);
  wireClick('room-show-add-friend', () => $('room-add-friend-box').classList.toggle('hidden'));
  wireContactForm('room-add-friend-btn', 'room-add-friend-input', actions.addContact,
    () => $('room-add-friend-box').classList.add('hidden'));
  wireClick('create-room-btn', () => actions.createRoom());
  wireClick('join-room-btn', () => actions.joinByCode($('join-room-input').value));
  wireInviteDialog(actions.acceptInvite);
  wireClick('end-session-btn', () => actions.leaveSession());
  wireChat(actions.sendText, actions.sendFile);
}
