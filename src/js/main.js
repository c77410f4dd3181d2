// The client's entry: loads the store, wires each part's news to the view that draws it and the
// view's controls to the actions of each part, then opens the signalling connection.
import { noteInvitation, noteRecord, startAttention } from './attention.js';
import { changeAutoAccept, loadAutoAccept } from './auto-accept.js';
import { releaseHeld, sendText } from './chat.js';
import { acceptRequest, contactRequests, ignoreRequest, onFriendAddedNotify, watchContactNotices } from './contact-notices.js';
import { addTypedContact, copyRoomCode, copyUserId, removeContact, watchContacts } from './contacts.js';
import { forgetCatchUp, offerCatchUp } from './catch-up.js';
import { onControlMessage } from './control.js';
import { clearRecords, watchConversation } from './conversation.js';
import { historyView } from './history.js';
import { clearRoomHistory, dropRecord, keepRecord, keepsHistory, restoreRoom, setKeepHistory } from './history-store.js';
import { onIceServers } from './ice-config.js';
import { loadIdentityKey } from './identity-key.js';
import { memberRows } from './members.js';
import {
  announceConnectionId, onAnswerReceived, onIceCandidateReceived, onOfferReceived, onPeerJoined, onPeerLeft,
  peerRecords, routePeerEvents,
} from './mesh.js';
import { watchStatusLine } from './notices.js';
import { forgetLimit } from './peer-flood.js';
import {
  acceptNewKey, forgetIdentity, isHeld, safetyNumber, sayHello, sayHelloAgain, watchIdentities, watchKeyAccepted,
} from './peer-identity.js';
import { forgetWatch, watchPeer, watchPeerStates } from './peer-watch.js';
import { peerPerson, personById } from './people.js';
import { contactName, ownName, setContactName, setOwnName } from './person-names.js';
import {
  forgetRoom, noteCleared, noteMessageAt, noteNames, noteRoom, recentRooms, watchRecentRooms,
} from './recent-rooms.js';
import { changeReceiveLimit, loadReceiveLimit } from './receive-limit.js';
import {
  acceptInvite, createRoom, joinByCode, onReceiveInvite, onRoomJoined, onRoomUpdate, prepareRejoin, rejoinRoom,
  returnToRoom, roomCode, sendInvite, watchRoom,
} from './room.js';
import { currentMembers, isRoomMember } from './roster.js';
import { SERVER_URL } from './settings.js';
import { connect, currentSocket, ownConnectionId, watchRegistration } from './signalling.js';
import { contacts, loadStore, wasAddedByThem } from './store.js';
import {
  answerOffer, cancelTransfer, forgetPeer, onDataMessage, sendFiles, startTransfers,
} from './transfer.js';
import { markSaved } from './transfers.js';
import {
  drawContactRequests, drawContacts, drawMembers, drawRecentRooms, showHeldFor, drawStatusLine, offerUndo, showInvite,
  showAutoAccept, showKeepHistory, showOwnName, showReceiveLimit, showRoom, showSafetyNumber, showServer, showUserId, wireControls,
} from './view.js';

// The user names a contact (text null: they changed their mind); every place shows it at once.
function renameContact(id, text) {
  if (text !== null) setContactName(id, text);
  redrawContacts();
  redrawMembers();
}

function redrawContacts() {
  const rows = contacts().map((id) => ({
    person: { ...personById(id), givenName: contactName(id) }, byThem: wasAddedByThem(id), inRoom: isRoomMember(id),
  }));
  drawContacts(rows, {
    invite: sendInvite,
    remove: (id) => offerUndo('Removed ' + personById(id).text, removeContact(id)),
    rename: renameContact,
  });
  drawContactRequests(contactRequests().map(personById), { accept: acceptRequest, ignore: ignoreRequest });
}

async function showMemberSafetyNumber(member, publicKey) {
  const number = await safetyNumber(publicKey);
  if (number) showSafetyNumber(personById(String(member.userId)), number);
}

function redrawMembers() {
  const rows = memberRows();
  drawMembers(rows, { showSafety: showMemberSafetyNumber, acceptKey: acceptNewKey });
  showHeldFor([...peerRecords()].filter(([, record]) => isHeld(record)).map(([peerKey]) => peerPerson(peerKey).text));
  if (roomCode() !== null) noteNames(roomCode(), rows.filter((row) => !row.own).map((row) => row.person.text));
}

function redrawRecentRooms() {
  drawRecentRooms(recentRooms(), { rejoin: returnToRoom, forget: forgetRoom });
}

function enterRoom(code) {
  showRoom(code);
  noteRoom(code);
  restoreRoom(code);
}

// The conversation is kept as it changes, and the room remembers its last message.
const keeping = Object.freeze({
  added: (record) => {
    keepRecord(record);
    if (record.kind === 'text' && roomCode() !== null) noteMessageAt(roomCode(), record.at);
  },
  changed: keepRecord,
  removed: dropRecord,
});

function clearHistory() {
  const code = roomCode();
  if (code === null) return;
  noteCleared(code, Date.now());
  clearRecords();
  clearRoomHistory(code);
}

function setDisplayName(text) {
  const name = setOwnName(text);
  showOwnName(name ?? text, name === null);
  if (name !== null) sayHelloAgain();
}

// What the logic says, to the view that draws it.
function wireViews() {
  watchStatusLine(drawStatusLine);
  watchConversation(historyView);
  watchConversation({ added: noteRecord });
  watchConversation(keeping);
  watchRecentRooms(redrawRecentRooms);
  watchContacts(redrawContacts);
  watchContactNotices(redrawContacts);
  watchRoom({
    entered: enterRoom,
    changed: () => {
      redrawMembers();
      redrawContacts();
    },
    invited: (from, code) => {
      showInvite(from, code);
      noteInvitation(from.text);
    },
  });
  watchPeerStates(redrawMembers);
  watchIdentities(redrawMembers);
  watchKeyAccepted(releaseHeld);
}

function wirePeers() {
  routePeerEvents({
    control: onControlMessage,
    data: onDataMessage,
    made: (record) => watchPeer(record),
    opened: (record) => {
      sayHello(record);
      offerCatchUp(record);
    },
    gone: (record, reason) => {
      forgetWatch(record);
      forgetCatchUp(record);
      forgetIdentity(record);
      forgetLimit(record);
      forgetPeer(record, reason);
      redrawContacts();
    },
  });
}

function connectToService() {
  // Back on the service after an outage: register (done by the connection), let the peers learn
  // this client's new connection id, then return to the room.
  prepareRejoin(() => announceConnectionId(ownConnectionId()));
  watchRegistration(({ reconnected }) => {
    if (reconnected) rejoinRoom();
  });
  connect({
    'friend-added-notify': onFriendAddedNotify,
    'room-joined': onRoomJoined,
    'room-update': onRoomUpdate,
    'receive-invite': onReceiveInvite,
    'peer-joined': onPeerJoined,
    'offer-received': onOfferReceived,
    'answer-received': onAnswerReceived,
    'ice-candidate-received': onIceCandidateReceived,
    'peer-left': onPeerLeft,
    'ice-servers': onIceServers,
  });
}

// What the user does, to the part that does it.
function wireUserActions() {
  wireControls({
    copyId: copyUserId,
    addContact: addTypedContact,
    createRoom,
    joinByCode,
    copyRoomCode: () => copyRoomCode(roomCode()),
    acceptInvite,
    leaveSession: () => window.location.reload(),
    sendText,
    sendFiles,
    cancelFile: cancelTransfer,
    answerOffer,
    fileSaved: markSaved,
    setDisplayName,
    keepHistory: (on) => setKeepHistory(on),
    clearHistory,
    changeReceiveLimit: (text) => {
      const { limit, valid } = changeReceiveLimit(text);
      showReceiveLimit(limit, !valid);
    },
    changeAutoAccept: (text) => {
      const { size, valid } = changeAutoAccept(text);
      showAutoAccept(size, !valid);
    },
  });
}

function startClient() {
  showUserId(loadStore());
  showOwnName(ownName());
  showKeepHistory(keepsHistory());
  showServer(SERVER_URL);
  showReceiveLimit(loadReceiveLimit());
  showAutoAccept(loadAutoAccept());
  // Made at first start, read at later ones; the registration waits for it.
  loadIdentityKey();
  startTransfers();
  startAttention();
  wireViews();
  redrawContacts();
  redrawRecentRooms();
  wirePeers();
  connectToService();
  wireUserActions();
}

// The one door for tests and tools into the page: live peer records, socket, room members.
window.moravelPage = Object.freeze({ peers: peerRecords(), socket: currentSocket, members: currentMembers });

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startClient);
} else {
  startClient();
}
