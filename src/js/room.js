// The room this client is in, as the signalling service reports it, and the requests about rooms.
import { noteInvitation } from './attention.js';
import { makeNoticeEntry } from './entries.js';
import { appendEntry } from './history.js';
import { send } from './signalling.js';
import { userId } from './store.js';
import { drawMembers, showInvite, showRoom, showStatus } from './view.js';

const ROOM_CODE_LENGTH = 6;

let currentRoomId = null;
let roomMembers = [];
// Who the history has been told about; null until the first member list after joining, which
// shows who was there already rather than who came.
let announcedIds = null;
let onRoomChange = () => {};

/** `listener` runs after every change of the room or its members. */
export function watchRoom(listener) {
  onRoomChange = listener;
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
  currentRoomId = data.roomCode;
  announcedIds = null;
  showRoom(String(currentRoomId));
  onRoomChange();
}

export function onRoomUpdate(data) {
  roomMembers = data && Array.isArray(data.members) ? data.members : [];
  announceMemberChanges(roomMembers.map((member) => String(member && member.userId)));
  drawMembers(roomMembers, userId());
  onRoomChange();
}

// "M-XXXXX joined" and "M-XXXXX left" lines in the history; the user's own comings go unsaid.
function announceMemberChanges(ids) {
  const before = announcedIds;
  announcedIds = new Set(ids);
  if (before === null) return;
  for (const id of ids) {
    if (!before.has(id) && id !== userId()) appendEntry(makeNoticeEntry(id + ' joined'));
  }
  for (const id of before) {
    if (!announcedIds.has(id) && id !== userId()) appendEntry(makeNoticeEntry(id + ' left'));
  }
}

export function onReceiveInvite(data) {
  if (!data) return;
  showInvite(String(data.fromUserId), String(data.roomCode));
  noteInvitation(String(data.fromUserId));
}

export function sendInvite(id) {
  send('send-invite', { targetUserId: id, roomCode: currentRoomId });
  showStatus('Invite sent to ' + id);
}

export function createRoom() {
  send('create-room');
}

export function joinByCode(text) {
  const code = text.trim();
  if (code.length === ROOM_CODE_LENGTH) send('join-room', code);
}

export function acceptInvite(code) {
  send('join-room', code);
}
