// The connection to the signalling service: one Socket.IO client for the page's lifetime.
import { SERVER_URL } from './settings.js';
import { userId } from './store.js';
import { showStatus } from './view.js';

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

let socket = null;

/**
 * Opens the connection; `handlers` maps each event from the service to its handler. Every handler
 * is registered before this returns, so no event can arrive unhandled. `makeSocket` is the
 * Socket.IO client's `io`.
 */
export function connect(handlers, makeSocket = window.io) {
  showStatus('Connecting...');
  socket = makeSocket(SERVER_URL, SOCKET_OPTIONS);
  socket.on('connect', onConnect);
  for (const [name, handler] of Object.entries(handlers)) socket.on(name, handler);
}

/** Sends one event to the service (queued by the client while it is not connected). */
export function send(name, ...args) {
  socket.emit(name, ...args);
}

export function currentSocket() {
  return socket;
}

// Runs on the first connection and on every reconnection; the service routes by this registration.
function onConnect() {
  showStatus('Online.');
  send('register-user', { userId: userId() });
}
