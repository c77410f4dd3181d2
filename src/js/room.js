// The room this client is in, as the signalling service reports it, and the requests about rooms.
import { addNotice } from './conversation.js';
import { rememberKey } from './known-keys.js';
import { showNotice } from './notices.js';
import { personById } from './people.js';
import { noteAnnouncedName, ownName } from './person-names.js';
import { currentMembers, setMembers } from './roster.js';
import { NOT_CONNECTED, NO_ANSWER, isConnected, request, send } from './signalling.js';
import { userId } from './store.js';

const ROOM_CODE_LENGTH = 6;
// After coming back into the room the others come back one by one; who is still missing this
// long after is said to have left.
const REJOIN_SETTLE_MS = 15000;

let currentRoomId = null;
// Who the conversation has been told about; null until the first member list after joining,
// which shows who was there already rather than who came.
let announcedIds = null;
let settleTimer = null;
let events = { entered() {}, changed() {}, invited() {} };
let beforeRejoin = async () => {};

/**
 * Where the room's news goes: entered(code) once this client is in a room, changed() after every
 * change of the room or its members, invited(from, code) for an invitation (`from` a person).
 */
export function watchRoom(listeners) {
  events = { ...events, ...listeners };
}

/** `prepare()` runs, and is awaited, before this client asks to be put back into its room. */
export function prepareRejoin(prepare) {
  beforeRejoin = prepare;
}

export function roomCode() {
  return currentRoomId;
}

export function onRoomJoined(data) {
  if (!data) return;
  const rejoined = currentRoomId !== null && data.roomCode === currentRoomId;
  currentRoomId = data.roomCode;
  if (!rejoined) {
    clearTimeout(settleTimer);
    settleTimer = null;
    announcedIds = null;
  }
  events.entered(String(currentRoomId));
  events.changed();
}

export function onRoomUpdate(data) {
  setMembers(data && data.members);
  announceMemberChanges(memberIds());
  events.changed();
}

function memberIds() {
  return currentMembers().map((member) => String(member && member.userId));
}

// "M-XXXXX joined" and "M-XXXXX left" lines in the conversation; the user's own comings go unsaid.
// While the room settles after a rejoin, members who were there before are not said to come
// or go: they are coming back.
function announceMemberChanges(ids) {
  const before = announcedIds;
  if (before === null) {
    announcedIds = new Set(ids);
    return;
  }
  const settling = settleTimer !== null;
  announcedIds = settling ? new Set([...before, ...ids]) : new Set(ids);
  for (const id of ids) {
    if (!before.has(id) && id !== userId()) addNotice(`${personById(id).text} joined`);
  }
  if (settling) return;
  for (const id of before) {
    if (!announcedIds.has(id) && id !== userId()) addNotice(`${personById(id).text} left`);
  }
}

function startSettling() {
  clearTimeout(settleTimer);
  settleTimer = setTimeout(() => {
    settleTimer = null;
    if (announcedIds !== null) announceMemberChanges(memberIds());
  }, REJOIN_SETTLE_MS);
}

/**
 * After the connection came back: the service may have lost the room (a restart) or this
 * member (a long cut). Asks to be put back into the room under its code.
 */
export async function rejoinRoom() {
  const code = currentRoomId;
  if (code === null) return;
  startSettling();
  await beforeRejoin();
  if (code !== currentRoomId || !isConnected()) return;
  const answer = await request('rejoin-room', { roomCode: code });
  if (answer.ok === null) {
    // A service of the previous release knows no rejoining; the room may still be there.
    send('join-room', code);
  } else if (answer.ok === false && answer.error !== NOT_CONNECTED) {
    addNotice(`Could not return to room ${code} (${answer.error})`);
  }
}

export function onReceiveInvite(data) {
  if (!data) return;
  if (typeof data.fromUserId === 'string' && typeof data.senderPublicKey === 'string') {
    rememberKey(data.fromUserId, data.senderPublicKey);
  }
  // The name the inviter gave; the service passes it on from the inviter's own registration.
  if (typeof data.fromUserId === 'string') noteAnnouncedName(data.fromUserId, data.fromName);
  events.invited(personById(String(data.fromUserId)), String(data.roomCode));
}

// What a refused join says, by the service's error code.
function joinRefusalText(error, code) {
  switch (error) {
    case NOT_CONNECTED: return 'Offline \u2014 cannot join now';
    case 'no-such-room': return 'No room with code ' + code;
    case 'room-full': return `Room ${code} is full`;
    case NO_ANSWER: return 'No answer from the server';
    default: return `Could not join room ${code} (${error})`;
  }
}

function inviteAnswerText(answer, name) {
  if (answer.ok !== false) return 'Invite sent to ' + name;
  switch (answer.error) {
    case NOT_CONNECTED: return `Offline \u2014 invite to ${name} not sent`;
    case 'offline': return name + ' is not online';
    case NO_ANSWER: return `Invite to ${name} not confirmed`;
    default: return `Invite to ${name} not sent (${answer.error})`;
  }
}

export async function sendInvite(id) {
  const code = currentRoomId;
  const name = ownName();
  const invitation = name ? { targetUserId: id, roomCode: code, name } : { targetUserId: id, roomCode: code };
  const answer = await request('send-invite', invitation);
  showNotice(inviteAnswerText(answer, personById(id).text));
}

export async function createRoom() {
  const answer = await request('create-room');
  if (answer.ok !== false) return;
  if (answer.error === NOT_CONNECTED) showNotice('Offline \u2014 cannot start a session now');
  else if (answer.error === NO_ANSWER) showNotice('No answer from the server');
  else showNotice(`Could not start a session (${answer.error})`);
}

async function join(code) {
  const answer = await request('join-room', code);
  if (answer.ok === false) showNotice(joinRefusalText(answer.error, code));
}

/** Joins the room typed; returns what was wrong with the code, or '' when it was sent. */
export function joinByCode(text) {
  const code = text.trim();
  if (code.length !== ROOM_CODE_LENGTH) return `A room code has ${ROOM_CODE_LENGTH} characters`;
  join(code);
  return '';
}

/** Goes back into a room of the recent ones; the service makes it again if it forgot it. */
export async function returnToRoom(code) {
  const answer = await request('rejoin-room', { roomCode: code });
  // A service of the previous release knows no rejoining; the room may still be there.
  if (answer.ok === null) send('join-room', code);
  else if (answer.ok === false) showNotice(joinRefusalText(answer.error, code));
}

/** Joins the invitation's room; false when it cannot be asked now (the dialog then stays). */
export function acceptInvite(code) {
  if (!isConnected()) {
    showNotice(joinRefusalText(NOT_CONNECTED, code));
    return false;
  }
  join(code);
  return true;
}
