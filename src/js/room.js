// The room this client is in, as the signalling service reports it, and the requests about rooms.
import { noteInvitation } from './attention.js';
import { makeNoticeEntry } from './entries.js';
import { rememberKey } from './known-keys.js';
import { appendEntry } from './history.js';
import { NOT_CONNECTED, NO_ANSWER, isConnected, request, send } from './signalling.js';
import { showNotice } from './status.js';
import { userId } from './store.js';
import { drawMembers, showInvite, showRoom, showSafetyNumber } from './view.js';

const ROOM_CODE_LENGTH = 6;
// After coming back into the room the others come back one by one; who is still missing this
// long after is said to have left.
const REJOIN_SETTLE_MS = 15000;

let currentRoomId = null;
let roomMembers = [];
// Who the history has been told about; null until the first member list after joining, which
// shows who was there already rather than who came.
let announcedIds = null;
let settleTimer = null;
let onRoomChange = () => {};
let memberState = () => null;
let memberIdentityOf = () => null;
let safetyNumberOf = async () => null;
let beforeRejoin = async () => {};

/** `listener` runs after every change of the room or its members. */
export function watchRoom(listener) {
  onRoomChange = listener;
}

/** `stateOf(userId)` gives a member's connection state for its row: { state, label } or null. */
export function showMemberStates(stateOf) {
  memberState = stateOf;
}

/**
 * `identityOf(member)` gives what a member has proven ({ status, label, publicKey } or null);
 * `numberFor(publicKey)` the safety number shared with that key.
 */
export function showMemberIdentities(identityOf, numberFor) {
  memberIdentityOf = identityOf;
  safetyNumberOf = numberFor;
}

/** `prepare()` runs, and is awaited, before this client asks to be put back into its room. */
export function prepareRejoin(prepare) {
  beforeRejoin = prepare;
}

export function roomCode() {
  return currentRoomId;
}

/** The members as the service last listed them (a copy). */
export function currentMembers() {
  return roomMembers.slice();
}

export function isRoomMember(id) {
  return roomMembers.some((member) => member && member.userId === id);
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
  showRoom(String(currentRoomId));
  onRoomChange();
}

export function onRoomUpdate(data) {
  roomMembers = data && Array.isArray(data.members) ? data.members : [];
  announceMemberChanges(memberIds());
  redrawMembers();
  onRoomChange();
}

/** Draws the member list again, with each member's connection state. */
export function redrawMembers() {
  drawMembers(roomMembers, userId(), memberState, memberIdentityOf, showMemberSafetyNumber);
}

async function showMemberSafetyNumber(member, publicKey) {
  const number = await safetyNumberOf(publicKey);
  if (number) showSafetyNumber(String(member.userId), number);
}

function memberIds() {
  return roomMembers.map((member) => String(member && member.userId));
}

// "M-XXXXX joined" and "M-XXXXX left" lines in the history; the user's own comings go unsaid.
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
    if (!before.has(id) && id !== userId()) appendEntry(makeNoticeEntry(id + ' joined'));
  }
  if (settling) return;
  for (const id of before) {
    if (!announcedIds.has(id) && id !== userId()) appendEntry(makeNoticeEntry(id + ' left'));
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
    appendEntry(makeNoticeEntry(`Could not return to room ${code} (${answer.error})`));
  }
}

export function onReceiveInvite(data) {
  if (!data) return;
  if (typeof data.fromUserId === 'string' && typeof data.senderPublicKey === 'string') {
    rememberKey(data.fromUserId, data.senderPublicKey);
  }
  showInvite(String(data.fromUserId), String(data.roomCode));
  noteInvitation(String(data.fromUserId));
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

function inviteAnswerText(answer, id) {
  if (answer.ok !== false) return 'Invite sent to ' + id;
  switch (answer.error) {
    case NOT_CONNECTED: return `Offline \u2014 invite to ${id} not sent`;
    case 'offline': return id + ' is not online';
    case NO_ANSWER: return `Invite to ${id} not confirmed`;
    default: return `Invite to ${id} not sent (${answer.error})`;
  }
}

export async function sendInvite(id) {
  const answer = await request('send-invite', { targetUserId: id, roomCode: currentRoomId });
  showNotice(inviteAnswerText(answer, id));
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

export function joinByCode(text) {
  const code = text.trim();
  if (code.length === ROOM_CODE_LENGTH) join(code);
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
