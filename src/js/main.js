// The client's entry: loads the store, opens the signalling connection with every handler, and
// wires the page's controls to the actions of each part.
import { startAttention } from './attention.js';
import { sendText, onControlMessage } from './chat.js';
import { onFriendAddedNotify, watchContactNotices } from './contact-notices.js';
import { addTypedContact, copyUserId, redrawContacts } from './contacts.js';
import { onIceServers } from './ice-config.js';
import { loadIdentityKey } from './identity-key.js';
import {
  announceConnectionId, onAnswerReceived, onIceCandidateReceived, onOfferReceived, onPeerJoined, onPeerLeft,
  peerRecords, routePeerEvents,
} from './mesh.js';
import { forgetLimit } from './peer-flood.js';
import { forgetIdentity, memberIdentity, safetyNumber, sayHello, watchIdentities } from './peer-identity.js';
import { forgetWatch, memberConnectionState, watchPeer, watchPeerStates } from './peer-watch.js';
import {
  acceptInvite, createRoom, currentMembers, joinByCode, onReceiveInvite, onRoomJoined, onRoomUpdate,
  prepareRejoin, redrawMembers, rejoinRoom, showMemberIdentities, showMemberStates, watchRoom,
} from './room.js';
import { connect, currentSocket, ownConnectionId, watchRegistration } from './signalling.js';
import { changeReceiveLimit, loadReceiveLimit } from './receive-limit.js';
import { loadStore } from './store.js';
import { forgetPeer, onDataMessage, sendFile, startTransfers } from './transfer.js';
import { SERVER_URL } from './settings.js';
import { showReceiveLimit, showServer, showUserId, wireControls } from './view.js';

function startClient() {
  showUserId(loadStore());
  showServer(SERVER_URL);
  showReceiveLimit(loadReceiveLimit());
  // Made at first start, read at later ones; the registration waits for it.
  loadIdentityKey();
  startTransfers();
  startAttention();
  redrawContacts();
  watchRoom(redrawContacts);
  watchContactNotices(redrawContacts);
  showMemberStates(memberConnectionState);
  watchPeerStates(redrawMembers);
  showMemberIdentities(memberIdentity, safetyNumber);
  watchIdentities(redrawMembers);
  routePeerEvents({
    control: onControlMessage,
    data: onDataMessage,
    made: (record) => watchPeer(record),
    opened: sayHello,
    gone: (record, reason) => {
      forgetWatch(record);
      forgetIdentity(record);
      forgetLimit(record);
      forgetPeer(record, reason);
      redrawContacts();
    },
  });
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
  wireControls({
    copyId: copyUserId,
    addContact: addTypedContact,
    createRoom,
    joinByCode,
    acceptInvite,
    leaveSession: () => window.location.reload(),
    sendText,
    sendFile,
    changeReceiveLimit: (text) => {
      const { limit, valid } = changeReceiveLimit(text);
      showReceiveLimit(limit, !valid);
    },
  });
}

// The one door for tests and tools into the page: live peer records, socket, room members.
window.moravelPage = Object.freeze({ peers: peerRecords(), socket: currentSocket, members: currentMembers });

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startClient);
} else {
  startClient();
}
