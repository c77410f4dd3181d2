'use strict';

// Settings written by the build (the embed step replaces these tokens).
const SERVER_URL = '__MORAVEL_SERVER_URL__';
const STUN_URL = '__MORAVEL_STUN_URL__';

// ---------------------------------------------------------------------------------------------
// Client state: lives exactly as long as the page.
// ---------------------------------------------------------------------------------------------
const USER_ID_KEY = 'Moravel_user_id';
const FRIENDS_KEY = 'Moravel_friends';

let socket = null;
let myUserId = null;
let currentRoomId = null;
let friends = loadFriends();
let roomMembers = [];
const connections = new Map();
const incomingFiles = new Map();
const activeTransfers = new Set();

// ---------------------------------------------------------------------------------------------
// Identity and contacts
// ---------------------------------------------------------------------------------------------

// Storage can be blocked or full; the client then keeps working with what it holds in memory.
function readStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Nothing to do: the change lives until the page is reloaded.
  }
}

function loadFriends() {
  let stored;
  try {
    stored = JSON.parse(readStored(FRIENDS_KEY));
  } catch {
    return [];
  }
  // A damaged list must not stop start-up: keep the entries that are still identifiers.
  return Array.isArray(stored) ? stored.filter((id) => typeof id === 'string') : [];
}

function saveFriends() {
  writeStored(FRIENDS_KEY, JSON.stringify(friends));
}

// First five base-36 digits of a random fraction; fewer when the fraction's text is shorter.
function makeUserId() {
  return 'M-' + Math.random().toString(36).substring(2, 7).toUpperCase();
}

function initIdentity() {
  const stored = readStored(USER_ID_KEY);
  if (stored) {
    myUserId = stored;
  } else {
    myUserId = makeUserId();
    writeStored(USER_ID_KEY, myUserId);
  }
  document.getElementById('my-user-id-text').textContent = myUserId;
  renderFriends();
}

function handleAddFriend(inputId) {
  const input = document.getElementById(inputId);
  const id = input.value.trim().toUpperCase();
  if (id === '' || id === myUserId || friends.includes(id)) return;
  friends.push(id);
  saveFriends();
  renderFriends();
  input.value = '';
  socket.emit('add-friend-request', { targetUserId: id });
  updateStatus('Contact Saved & Notified');
}

function removeFriend(id) {
  friends = friends.filter((f) => f !== id);
  saveFriends();
  renderFriends();
}

// The sender's identifier is taken as the service gives it: no trimming, case change or own-id test.
function onFriendAddedNotify(data) {
  const id = data && data.newFriendId;
  if (typeof id !== 'string' || friends.includes(id)) return;
  friends.push(id);
  saveFriends();
  renderFriends();
  updateStatus(id + ' added you!');
}

// ---------------------------------------------------------------------------------------------
// Signalling connection
// ---------------------------------------------------------------------------------------------

const SOCKET_OPTIONS = {
  path: '/socket.io/',
  // Every connection starts on long-polling and moves to WebSocket once the probe succeeds.
  transports: ['polling', 'websocket'],
  upgrade: true,
  rememberUpgrade: false,
  timeout: 20000,
  reconnection: true,
  reconnectionAttempts: Infinity,
  reconnectionDelay: 1000,
  reconnectionDelayMax: 5000,
  randomizationFactor: 0.5,
  withCredentials: false,
  closeOnBeforeunload: true,
};

// Every handler is registered before this returns, so no event can arrive unhandled.
function connectToSignalingServer() {
  updateStatus('Connecting...');
  socket = io(SERVER_URL, SOCKET_OPTIONS);
  socket.on('connect', onConnect);
  socket.on('friend-added-notify', onFriendAddedNotify);
  socket.on('room-joined', onRoomJoined);
  socket.on('room-update', onRoomUpdate);
  socket.on('receive-invite', onReceiveInvite);
  socket.on('peer-joined', onPeerJoined);
  socket.on('offer-received', onOfferReceived);
  socket.on('answer-received', onAnswerReceived);
  socket.on('ice-candidate-received', onIceCandidateReceived);
  socket.on('peer-left', onPeerLeft);
}

// Runs on the first connection and on every reconnection; the service routes by this registration.
function onConnect() {
  updateStatus('Online.');
  socket.emit('register-user', { userId: myUserId });
}

// ---------------------------------------------------------------------------------------------
// Screens, lists, dialog and status line
// ---------------------------------------------------------------------------------------------

function updateStatus(text) {
  document.getElementById('status-message').textContent = text;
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

function makeContactRow(id, removable) {
  const row = makeUiElement('div', 'friend-item');
  row.appendChild(makeUiElement('span', null, id));
  const buttons = makeUiElement('div');
  buttons.style.cssText = 'display: flex; gap: 5px;';
  buttons.appendChild(makeIconButton('btn-icon invite', 'Invite', 'fa-plus', () => sendInvite(id)));
  if (removable) {
    buttons.appendChild(makeIconButton('btn-icon remove', 'Remove', 'fa-trash', () => removeFriend(id)));
  }
  row.appendChild(buttons);
  return row;
}

function isRoomMember(id) {
  return roomMembers.some((member) => member && member.userId === id);
}

// Rebuilds both contact lists, the hidden one too; the room list leaves out current members.
function renderFriends() {
  const lists = [
    { element: document.getElementById('friends-list'), ids: friends, removable: true },
    {
      element: document.getElementById('room-friends-list'),
      ids: friends.filter((id) => !isRoomMember(id)),
      removable: false,
    },
  ];
  for (const { element, ids, removable } of lists) {
    element.replaceChildren();
    if (ids.length === 0) {
      element.appendChild(makeEmptyListText());
      continue;
    }
    for (const id of ids) element.appendChild(makeContactRow(id, removable));
  }
}

function makeMemberRow(member) {
  const userId = String(member && member.userId);
  const dot = makeIcon('fa-circle');
  dot.style.color = userId === myUserId ? 'var(--success)' : 'var(--primary)';
  const label = makeUiElement('span');
  label.append(dot, ' ' + userId);
  const row = makeUiElement('div', 'member-item');
  row.appendChild(label);
  return row;
}

function onRoomJoined(data) {
  if (!data) return;
  currentRoomId = data.roomCode;
  document.getElementById('active-room-id-text').textContent = String(currentRoomId);
  document.getElementById('setup-view').classList.add('hidden');
  document.getElementById('connected-view').classList.remove('hidden');
  renderFriends();
}

function onRoomUpdate(data) {
  roomMembers = data && Array.isArray(data.members) ? data.members : [];
  document.getElementById('member-list').replaceChildren(...roomMembers.map(makeMemberRow));
  renderFriends();
}

// Only the latest invitation is pending; a new one overwrites the dialog, open or not.
function onReceiveInvite(data) {
  if (!data) return;
  const modal = document.getElementById('invite-modal');
  document.getElementById('inviter-id-text').textContent = String(data.fromUserId);
  modal.dataset.room = String(data.roomCode);
  modal.classList.add('active');
}

function sendInvite(id) {
  socket.emit('send-invite', { targetUserId: id, roomCode: currentRoomId });
  updateStatus('Invite sent to ' + id);
}

function copyMyId() {
  try {
    navigator.clipboard.writeText(myUserId).catch(() => {});
  } catch {
    // No clipboard in this web view; the status reads the same either way.
  }
  updateStatus('Copied!');
}

const ROOM_CODE_LENGTH = 6;

function joinByCode() {
  const code = document.getElementById('join-room-input').value.trim();
  if (code.length === ROOM_CODE_LENGTH) socket.emit('join-room', code);
}

function acceptInvite() {
  const modal = document.getElementById('invite-modal');
  socket.emit('join-room', modal.dataset.room);
  modal.classList.remove('active');
}

function declineInvite() {
  document.getElementById('invite-modal').classList.remove('active');
}

function wireClick(id, handler) {
  document.getElementById(id).addEventListener('click', handler);
}

function setupEventListeners() {
  wireClick('copy-my-id-btn', copyMyId);
  wireClick('show-add-friend', () => document.getElementById('add-friend-box').classList.toggle('hidden'));
  wireClick('add-friend-btn', () => handleAddFriend('add-friend-input'));
  wireClick('room-show-add-friend', () =>
    document.getElementById('room-add-friend-box').classList.toggle('hidden'));
  wireClick('room-add-friend-btn', () => {
    handleAddFriend('room-add-friend-input');
    document.getElementById('room-add-friend-box').classList.add('hidden');
  });
  wireClick('create-room-btn', () => socket.emit('create-room'));
  wireClick('join-room-btn', joinByCode);
  wireClick('accept-invite-btn', acceptInvite);
  wireClick('decline-invite-btn', declineInvite);
  wireClick('end-session-btn', () => window.location.reload());
  setupChatControls();
}

// ---------------------------------------------------------------------------------------------
// Peer mesh
// ---------------------------------------------------------------------------------------------

// One public STUN server; no TURN server and no credentials.
const ICE_CONFIG = { iceServers: [{ urls: STUN_URL }] };

// Candidates that arrive before the remote description is in place wait here, per connection, and
// are applied in arrival order right after it; an early candidate is never dropped.
const pendingCandidates = new WeakMap();

function isOpen(channel) {
  return Boolean(channel) && channel.readyState === 'open';
}

// A peer can leave, and be announced again, while a negotiation step waits.
function isCurrentPeer(remoteId, pc) {
  const record = connections.get(remoteId);
  return Boolean(record) && record.pc === pc;
}

async function createPeerConnection(isInitiator, remoteSocketId, offer) {
  if (connections.has(remoteSocketId)) return;
  let pc;
  try {
    pc = new RTCPeerConnection(ICE_CONFIG);
  } catch {
    return;
  }
  // Recorded before the first wait, so events for this peer that come meanwhile find it.
  connections.set(remoteSocketId, {
    pc,
    currentChunkSize: MIN_CHUNK_SIZE,
    lastAckTime: Date.now(),
    ackReceived: true,
    controlChannel: null,
    dataChannel: null,
  });
  pendingCandidates.set(pc, []);
  pc.onicecandidate = (event) => {
    const candidate = event.candidate;
    // The end of gathering carries no candidate and is not sent.
    if (!candidate || !candidate.candidate) return;
    socket.emit('ice-candidate', { target: remoteSocketId, candidate: candidate.toJSON() });
  };
  try {
    if (isInitiator) {
      const control = pc.createDataChannel('control', { ordered: true });
      const data = pc.createDataChannel('data', { ordered: true });
      setupDataHandlers(remoteSocketId, control, data);
      const description = await pc.createOffer();
      await pc.setLocalDescription(description);
      if (!isCurrentPeer(remoteSocketId, pc)) return;
      socket.emit('offer', { target: remoteSocketId, offer: plainDescription(description) });
    } else {
      pc.ondatachannel = (event) => onRemoteChannel(remoteSocketId, pc, event.channel);
      await applyRemoteDescription(pc, offer);
      const description = await pc.createAnswer();
      await pc.setLocalDescription(description);
      if (!isCurrentPeer(remoteSocketId, pc)) return;
      socket.emit('answer', { target: remoteSocketId, answer: plainDescription(description) });
    }
  } catch {
    // A failed negotiation is neither reported nor retried; the record stays until the peer leaves.
  }
}

function plainDescription(description) {
  return { type: description.type, sdp: description.sdp };
}

async function applyRemoteDescription(pc, description) {
  await pc.setRemoteDescription(description);
  const waiting = pendingCandidates.get(pc) || [];
  pendingCandidates.delete(pc);
  for (const candidate of waiting) pc.addIceCandidate(candidate).catch(() => {});
}

// The answerer gets the two channels in either order; both get handlers once both are here.
function onRemoteChannel(remoteId, pc, channel) {
  if (!isCurrentPeer(remoteId, pc)) return;
  const record = connections.get(remoteId);
  if (channel.label === 'control' && !record.controlChannel) {
    record.controlChannel = channel;
  } else if (channel.label === 'data' && !record.dataChannel) {
    record.dataChannel = channel;
  } else {
    return;
  }
  if (record.controlChannel && record.dataChannel) {
    setupDataHandlers(remoteId, record.controlChannel, record.dataChannel);
  }
}

function setupDataHandlers(remoteId, cc, dc) {
  const record = connections.get(remoteId);
  if (!record) return;
  record.controlChannel = cc;
  record.dataChannel = dc;
  dc.binaryType = 'arraybuffer';
  cc.onmessage = (event) => handleControlMessage(event.data, remoteId);
  dc.onmessage = (event) => handleDataMessage(event.data, remoteId);
  // A late close of a replaced connection's channel must not remove the peer's new record.
  cc.onclose = () => {
    const current = connections.get(remoteId);
    if (current && current.controlChannel === cc) cleanupPeer(remoteId);
  };
}

function cleanupPeer(id) {
  const record = connections.get(id);
  if (!record) return;
  connections.delete(id);
  outgoingSends.delete(record);
  try {
    record.pc.close();
  } catch {
    // Already closed.
  }
  renderFriends();
}

function onPeerJoined(data) {
  if (!data) return;
  createPeerConnection(true, data.peerId);
}

function onOfferReceived(data) {
  if (!data) return;
  createPeerConnection(false, data.from, data.offer);
}

async function onAnswerReceived(data) {
  const record = data && connections.get(data.from);
  if (!record) return;
  try {
    await applyRemoteDescription(record.pc, data.answer);
  } catch {
    // A rejected answer leaves the peer without channels until it leaves.
  }
}

function onIceCandidateReceived(data) {
  const record = data && connections.get(data.from);
  const candidate = data && data.candidate;
  if (!record || !candidate || (typeof candidate === 'object' && !candidate.candidate)) return;
  const waiting = pendingCandidates.get(record.pc);
  if (waiting) {
    waiting.push(candidate);
    return;
  }
  try {
    record.pc.addIceCandidate(candidate).catch(() => {});
  } catch {
    // A candidate that cannot be added is skipped.
  }
}

function onPeerLeft(data) {
  if (!data) return;
  cleanupPeer(data.peerId);
}

// ---------------------------------------------------------------------------------------------
// Control messages and text chat
// ---------------------------------------------------------------------------------------------

function isText(value) {
  return typeof value === 'string';
}

// Control messages from one peer; anything that is not a known, well-formed message is dropped.
function handleControlMessage(raw, remoteId) {
  if (!isText(raw)) return;
  let message;
  try {
    message = JSON.parse(raw);
  } catch {
    return;
  }
  if (!message || typeof message !== 'object' || Array.isArray(message)) return;
  switch (message.type) {
    case 'text':
      if (isText(message.content) && isText(message.senderId)) {
        addTextMessage(message.content, 'received', message.senderId);
      }
      break;
    case 'file_meta':
      onFileAnnounced(message, remoteId);
      break;
    case 'ack':
      onAck(message.tid, remoteId);
      break;
    default:
      break;
  }
}

// Only an acknowledgement of one of our own transfers counts; it is credited to the peer whose
// channel carried it.
function onAck(tid, remoteId) {
  if (!isText(tid) || !activeTransfers.has(tid)) return;
  const record = connections.get(remoteId);
  if (!record) return;
  record.ackReceived = true;
  adaptChunkSize(record, Date.now() - record.lastAckTime);
}

function sendControl(record, message) {
  if (!isOpen(record.controlChannel)) return false;
  try {
    record.controlChannel.send(JSON.stringify(message));
    return true;
  } catch {
    return false;
  }
}

function broadcastText(text) {
  const message = { type: 'text', content: text, senderId: myUserId };
  for (const record of connections.values()) sendControl(record, message);
  addTextMessage(text, 'sent', 'Me');
}

function appendToHistory(entry) {
  const history = document.getElementById('chat-history');
  history.appendChild(entry);
  history.scrollTop = history.scrollHeight;
}

function addTextMessage(text, dir, sender) {
  const entry = document.createElement('div');
  entry.className = 'chat-message ' + dir;
  const label = document.createElement('small');
  label.style.cssText = 'display: block; font-weight: 700; margin-bottom: 4px; opacity: 0.8;';
  label.style.color = dir === 'sent' ? '#fff' : 'var(--primary)';
  label.textContent = sender;
  const body = document.createElement('div');
  body.textContent = text;
  entry.append(label, body);
  appendToHistory(entry);
}

function setupChatControls() {
  const sendButton = document.getElementById('send-message-btn');
  const input = document.getElementById('chat-input');
  const fileInput = document.getElementById('file-input');
  sendButton.addEventListener('click', () => {
    const text = input.value.trim();
    if (!text) return;
    broadcastText(text);
    input.value = '';
  });
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') sendButton.click();
  });
  document.getElementById('select-file-btn').addEventListener('click', () => fileInput.click());
  fileInput.addEventListener('change', () => {
    const files = Array.from(fileInput.files);
    // Cleared so that choosing the same file again sends it again.
    fileInput.value = '';
    for (const file of files) sendFile(file);
  });
}

// ---------------------------------------------------------------------------------------------
// File transfer
// ---------------------------------------------------------------------------------------------

// First and smallest chunk: small enough to fit any peer's message limit and slow link.
const MIN_CHUNK_SIZE = 65536;
// Largest chunk the length may grow to, where the connection takes messages that long.
const MAX_CHUNK_SIZE = 524288;
// Bytes queued on a data channel above which a send pauses.
const BUFFER_THRESHOLD = 4194304;
const CHUNK_GROWTH = 16384;
// An acknowledgement quicker than this grows the chunk length; a slower one than SLOW halves it.
const FAST_ACK_MS = 150;
const SLOW_ACK_MS = 500;
const BUFFER_WAIT_MS = 50;
const ACK_WAIT_MS = 10;

// Sends per peer record, oldest first; only the first is in flight. A receiver credits chunks
// by order alone, so two files interleaved on one channel would be assembled mixed.
const outgoingSends = new WeakMap();
let lastTransferMs = 0;

// "file-" and a millisecond value; two files chosen together take successive milliseconds.
function nextTransferId() {
  lastTransferMs = Math.max(Date.now(), lastTransferMs + 1);
  return 'file-' + lastTransferMs;
}

// Chromium loses or refuses a message longer than the connection's limit.
function maxMessageSize(record) {
  const limit = record.pc.sctp && record.pc.sctp.maxMessageSize;
  return typeof limit === 'number' && limit > 0 ? limit : Infinity;
}

function adaptChunkSize(record, latency) {
  if (latency < FAST_ACK_MS) {
    // Growth stops at the connection's message limit; a smaller limit still caps each read.
    const ceiling = Math.max(MIN_CHUNK_SIZE, Math.min(MAX_CHUNK_SIZE, maxMessageSize(record)));
    record.currentChunkSize = Math.min(record.currentChunkSize + CHUNK_GROWTH, ceiling);
  } else if (latency > SLOW_ACK_MS) {
    record.currentChunkSize = Math.max(Math.floor(record.currentChunkSize / 2), MIN_CHUNK_SIZE);
  }
}

function sendFile(file) {
  const info = { name: file.name, size: file.size, type: file.type || '', transferId: nextTransferId() };
  const entry = addFileMessage(info, 'sent', 'Me');
  for (const record of connections.values()) {
    if (!isOpen(record.controlChannel)) continue;
    const queue = outgoingSends.get(record) || [];
    outgoingSends.set(record, queue);
    queue.push({ file, info, entry, offset: 0, reader: null });
    if (queue.length === 1) startSend(record);
  }
}

// Announces the oldest waiting file to the peer and starts its chunks.
function startSend(record) {
  const queue = outgoingSends.get(record);
  if (!queue || queue.length === 0) return;
  const send = queue[0];
  const announced = sendControl(record, {
    type: 'file_meta',
    info: send.info,
    transferId: send.info.transferId,
    senderId: myUserId,
  });
  if (!announced) {
    // The peer is going away; nothing more goes to it.
    outgoingSends.delete(record);
    return;
  }
  send.reader = new FileReader();
  activeTransfers.add(send.info.transferId);
  if (send.info.size === 0) {
    setProgress(send.entry, 100);
    hideProgress(send.entry);
    finishSend(record, send);
    return;
  }
  sendNext(record, send);
}

function finishSend(record, send) {
  const queue = outgoingSends.get(record);
  if (!queue || queue[0] !== send) return;
  queue.shift();
  startSend(record);
}

function abandonSends(record) {
  outgoingSends.delete(record);
}

function sendNext(record, send) {
  if (outgoingSends.get(record)?.[0] !== send) return;
  if (send.offset >= send.info.size) return;
  const channel = record.dataChannel;
  if (!channel || channel.readyState === 'closing' || channel.readyState === 'closed') {
    abandonSends(record);
    return;
  }
  if (record.pc.sctp && channel.bufferedAmount > BUFFER_THRESHOLD) {
    setTimeout(() => sendNext(record, send), BUFFER_WAIT_MS);
    return;
  }
  if (!record.ackReceived) {
    setTimeout(() => sendNext(record, send), ACK_WAIT_MS);
    return;
  }
  // The length is fixed here, when the read starts.
  const length = Math.min(record.currentChunkSize, maxMessageSize(record));
  const end = Math.min(send.offset + length, send.info.size);
  send.reader.onload = () => onChunkRead(record, send, send.reader.result);
  send.reader.onerror = () => finishSend(record, send);
  send.reader.readAsArrayBuffer(send.file.slice(send.offset, end));
}

function onChunkRead(record, send, bytes) {
  if (outgoingSends.get(record)?.[0] !== send) return;
  const channel = record.dataChannel;
  if (!isOpen(channel)) {
    abandonSends(record);
    return;
  }
  record.ackReceived = false;
  record.lastAckTime = Date.now();
  try {
    channel.send(bytes);
  } catch {
    // The receiver would credit the next chunks to this file: nothing more goes to this peer.
    record.ackReceived = true;
    abandonSends(record);
    return;
  }
  send.offset += bytes.byteLength;
  setProgress(send.entry, Math.round((send.offset * 100) / send.info.size));
  if (send.offset < send.info.size) {
    sendNext(record, send);
  } else {
    hideProgress(send.entry);
    finishSend(record, send);
  }
}

function isFileInfo(info) {
  return Boolean(info) && isText(info.name) && Number.isSafeInteger(info.size) && info.size >= 0
    && isText(info.type) && isText(info.transferId);
}

// Transfers are kept per sending peer: two peers may announce the same id.
function incomingKey(remoteId, transferId) {
  return remoteId + '\n' + transferId;
}

function onFileAnnounced(message, remoteId) {
  const { info, transferId, senderId } = message;
  if (!isFileInfo(info) || !isText(transferId) || !isText(senderId)) return;
  const key = incomingKey(remoteId, transferId);
  const transfer = { meta: info, chunks: [], size: 0, peerId: remoteId, transferId, entry: null };
  incomingFiles.set(key, transfer);
  transfer.entry = addFileMessage(info, 'received', senderId);
  // No chunk follows an empty file, so it is complete as announced.
  if (info.size === 0) {
    incomingFiles.delete(key);
    completeFileReceive(transferId, new Blob([], { type: info.type }), transfer.entry);
  }
}

// A chunk belongs to the oldest incomplete transfer that its own sender announced.
function handleDataMessage(data, remoteId) {
  if (!data || typeof data.byteLength !== 'number') return;
  let key = null;
  let transfer = null;
  for (const [candidateKey, candidate] of incomingFiles) {
    if (candidate.peerId === remoteId && candidate.size < candidate.meta.size) {
      key = candidateKey;
      transfer = candidate;
      break;
    }
  }
  if (!transfer) return;
  transfer.chunks.push(data);
  transfer.size += data.byteLength;
  setProgress(transfer.entry, Math.round((transfer.size * 100) / transfer.meta.size));
  const record = connections.get(remoteId);
  if (record) sendControl(record, { type: 'ack', tid: transfer.transferId });
  if (transfer.size >= transfer.meta.size) {
    incomingFiles.delete(key);
    const blob = new Blob(transfer.chunks, { type: transfer.meta.type });
    completeFileReceive(transfer.transferId, blob, transfer.entry);
  }
}

function completeFileReceive(id, blob, entry = document.getElementById('transfer-' + id)) {
  if (!entry || !entry.isConnected) return;
  hideProgress(entry);
  const name = entry.querySelector('.file-name').textContent;
  const button = document.createElement('button');
  button.className = 'btn-pro primary';
  button.style.marginTop = '10px';
  button.textContent = 'Download';
  let url = null;
  button.addEventListener('click', () => {
    // The file stays in memory so that it can be saved again.
    if (!url) url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
  });
  entry.querySelector('.act-area').appendChild(button);
}

function setProgress(entry, percent) {
  const bar = entry && entry.querySelector('progress');
  if (bar) bar.value = percent;
}

function hideProgress(entry) {
  const bar = entry && entry.querySelector('progress');
  if (bar) bar.classList.add('hidden');
}

function addFileMessage(info, dir, sender) {
  const entry = document.createElement('div');
  entry.className = 'chat-message ' + dir;
  entry.id = 'transfer-' + info.transferId;
  const label = document.createElement('small');
  label.style.cssText = 'font-weight: 700; opacity: 0.8;';
  label.textContent = sender;
  const name = document.createElement('b');
  name.className = 'file-name';
  name.textContent = info.name;
  const bar = document.createElement('progress');
  bar.value = 0;
  bar.max = 100;
  bar.style.width = '100%';
  const actions = document.createElement('div');
  actions.className = 'act-area';
  entry.append(label, document.createElement('br'), name, document.createElement('br'), bar, actions);
  appendToHistory(entry);
  return entry;
}

// ---------------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------------

function startClient() {
  initIdentity();
  connectToSignalingServer();
  setupEventListeners();
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startClient);
} else {
  startClient();
}
