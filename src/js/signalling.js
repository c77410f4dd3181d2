// The connection to the signalling service: one Socket.IO client for the page's lifetime.
// Nothing is sent while the connection is down: an action then gets a refusal instead of being
// queued and replayed later.
import { identityKeyPossible, ownPublicKey, signText } from './identity-key.js';
import { SERVER_URL } from './settings.js';
import { setConnectionState } from './notices.js';
import { userId } from './store.js';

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

// A service of the previous release answers no request. Waiting this long for an answer keeps
// a click from hanging; a current service answers in a round trip.
const ANSWER_TIMEOUT_MS = 4000;
// The registration's answer tells whether the service answers requests at all; until then the
// status line says "Connecting...".
const REGISTER_TIMEOUT_MS = 2000;

/** Why a request was not sent: the connection is down. */
export const NOT_CONNECTED = 'not-connected';
/** A service that answers requests did not answer this one in time. */
export const NO_ANSWER = 'no-answer';

let socket = null;
// Moves on with every connection and every loss, so a late answer to an earlier registration is dropped.
let connectionEpoch = 0;
let connectedBefore = false;
// Whether the service answers requests: null until the first registration tells.
let serviceAnswers = null;
let onRegistered = () => {};

/**
 * Opens the connection; `handlers` maps each event from the service to its handler. Every handler
 * is registered before this returns, so no event can arrive unhandled. `makeSocket` is the
 * Socket.IO client's `io`.
 */
export function connect(handlers, makeSocket = window.io) {
  setConnectionState('connecting');
  socket = makeSocket(SERVER_URL, SOCKET_OPTIONS);
  socket.on('connect', onConnect);
  socket.on('disconnect', onDisconnect);
  socket.on('connect_error', onConnectError);
  for (const [name, handler] of Object.entries(handlers)) socket.on(name, handler);
}

/** `listener({ reconnected })` runs each time this client is registered on a new connection. */
export function watchRegistration(listener) {
  onRegistered = listener;
}

export function isConnected() {
  return Boolean(socket && socket.connected);
}

/** This connection's id as the service names it to other members. */
export function ownConnectionId() {
  return isConnected() ? socket.id : null;
}

/** Sends one event; false, and nothing sent, while the connection is down. */
export function send(name, ...args) {
  if (!isConnected()) return false;
  socket.emit(name, ...args);
  return true;
}

/**
 * Sends one event and resolves to the service's answer: { ok: true, roomCode? } or
 * { ok: false, error }. A service of the previous release answers nothing: then { ok: null }.
 * While the connection is down nothing is sent and the error is NOT_CONNECTED; a service that
 * answers requests but not this one within the time gives NO_ANSWER.
 */
export function request(name, ...args) {
  if (!isConnected()) return Promise.resolve({ ok: false, error: NOT_CONNECTED });
  return new Promise((resolve) => {
    let timer = null;
    let settled = false;
    const settle = (answer) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(answer);
    };
    socket.emit(name, ...args, (answer) => settle(readAnswer(answer)));
    if (serviceAnswers === false) settle({ ok: null });
    else timer = setTimeout(() => settle(serviceAnswers ? { ok: false, error: NO_ANSWER } : { ok: null }), ANSWER_TIMEOUT_MS);
  });
}

function readAnswer(answer) {
  if (!answer || typeof answer !== 'object') return { ok: null };
  if (answer.ok === true) {
    return typeof answer.roomCode === 'string' ? { ok: true, roomCode: answer.roomCode } : { ok: true };
  }
  if (answer.ok === false) return { ok: false, error: typeof answer.error === 'string' ? answer.error : 'error' };
  return { ok: null };
}

export function currentSocket() {
  return socket;
}

/**
 * The "register-user" argument: with this profile's key, a signature over the identifier, this
 * connection's id and the time, so that it cannot be replayed on another connection.
 */
async function signedRegistration(id, connectionId) {
  const publicKey = await ownPublicKey();
  if (!publicKey) return { userId: id };
  const timestamp = Date.now();
  const signature = await signText(`moravel-register-user\n${id}\n${connectionId}\n${timestamp}`);
  return signature ? { userId: id, publicKey, timestamp, signature } : { userId: id };
}

// Runs on the first connection and on every reconnection; the service routes by this registration.
function onConnect() {
  connectionEpoch += 1;
  const epoch = connectionEpoch;
  const reconnected = connectedBefore;
  connectedBefore = true;
  setConnectionState('connecting');
  const registerNow = (registration) => {
    if (epoch === connectionEpoch && isConnected()) register(registration, epoch, reconnected);
  };
  // Without a key the registration goes at once, as a client of the previous release sends it.
  if (!identityKeyPossible()) registerNow({ userId: userId() });
  else signedRegistration(userId(), socket.id).then(registerNow);
}

function register(registration, epoch, reconnected) {
  let registered = false;
  let timer = null;
  const markRegistered = () => {
    if (registered) return;
    registered = true;
    clearTimeout(timer);
    if (epoch !== connectionEpoch || !isConnected()) return;
    setConnectionState('online');
    onRegistered({ reconnected });
  };
  socket.emit('register-user', registration, (answer) => {
    serviceAnswers = true;
    const reply = readAnswer(answer);
    if (reply.ok !== false) {
      markRegistered();
      return;
    }
    registered = true;
    clearTimeout(timer);
    if (epoch === connectionEpoch && isConnected()) refuseRegistration(reply.error);
  });
  if (serviceAnswers === false) {
    markRegistered();
    return;
  }
  timer = setTimeout(() => {
    if (!registered) serviceAnswers = false;
    markRegistered();
  }, REGISTER_TIMEOUT_MS);
}

// The service will not route to this identifier: say so plainly, and stay off "Online.".
function refuseRegistration(error) {
  setConnectionState(error === 'identity-taken' ? 'identity-taken' : 'refused');
}

function onDisconnect() {
  connectionEpoch += 1;
  // Whatever the client queued while down would be sent on reconnection: a replayed click.
  if (Array.isArray(socket.sendBuffer)) socket.sendBuffer.length = 0;
  setConnectionState('offline');
}

// The first attempt failed, or a later one: either way the service cannot be reached now.
function onConnectError() {
  if (!isConnected()) setConnectionState('offline');
}
