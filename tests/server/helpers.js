'use strict';
// Client-side helpers for the black-box tests of moravel-signal.
const { io } = require('socket.io-client');

const TRANSPORT_SETS = {
  polling: ['polling'],
  websocket: ['websocket'],
  upgrade: ['polling', 'websocket'],
};

/** Opens a socket.io-client connection and resolves once it is connected (and upgraded if asked). */
function connect(url, mode = 'upgrade', options = {}) {
  const socket = io(url, {
    transports: TRANSPORT_SETS[mode],
    forceNew: true,
    reconnection: false,
    timeout: 5000,
    ...options,
  });
  const log = [];
  socket.onAny((event, ...args) => log.push({ event, args }));
  socket.received = log;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`connect (${mode}) timed out`)), 8000);
    socket.once('connect_error', (err) => { clearTimeout(timer); reject(err); });
    socket.once('connect', () => {
      if (mode !== 'upgrade') { clearTimeout(timer); resolve(socket); return; }
      const engine = socket.io.engine;
      if (engine.transport.name === 'websocket') { clearTimeout(timer); resolve(socket); return; }
      engine.once('upgrade', () => { clearTimeout(timer); resolve(socket); });
    });
  });
}

/** Resolves with the first argument of the next `event` (already received ones count). */
function nextEvent(socket, event, { timeoutMs = 5000, where = () => true } = {}) {
  const seen = socket.received.findIndex((e) => e.event === event && where(e.args[0]));
  if (seen >= 0) {
    const [entry] = socket.received.splice(seen, 1);
    return Promise.resolve(entry.args[0]);
  }
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      socket.offAny(listener);
      reject(new Error(`no "${event}" within ${timeoutMs} ms`));
    }, timeoutMs);
    const listener = (name, ...args) => {
      if (name !== event || !where(args[0])) return;
      clearTimeout(timer);
      socket.offAny(listener);
      const i = socket.received.findIndex((e) => e.args === args || (e.event === name && e.args[0] === args[0]));
      if (i >= 0) socket.received.splice(i, 1);
      resolve(args[0]);
    };
    socket.onAny(listener);
  });
}

/** Waits `ms` and fails if `event` arrived meanwhile (or was already waiting unread). */
async function expectNoEvent(socket, event, ms = 300) {
  await new Promise((r) => setTimeout(r, ms));
  const hit = socket.received.find((e) => e.event === event);
  if (hit) throw new Error(`unexpected "${event}": ${JSON.stringify(hit.args)}`);
}

/** Resolves when the socket's connection ends, with the reason socket.io-client gives. */
function disconnected(socket, timeoutMs = 5000) {
  if (!socket.connected) return Promise.resolve('already');
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`still connected after ${timeoutMs} ms`)), timeoutMs);
    socket.once('disconnect', (reason) => { clearTimeout(timer); resolve(reason); });
  });
}

/** Emits with a callback and resolves with the acknowledgement's argument. */
function ask(socket, event, ...args) {
  return new Promise((resolve, reject) => {
    socket.timeout(3000).emit(event, ...args, (err, answer) => (err ? reject(new Error(`no ack for ${event}`)) : resolve(answer)));
  });
}

function closeAll(sockets) {
  for (const s of sockets) s.close();
}

/**
 * Round trips of an honest client, one after another, `pauseMs` apart, until stopped; resolves
 * their times in milliseconds, sorted.
 */
function canary(socket, pauseMs = 10) {
  let running = true;
  const times = [];
  const done = (async () => {
    while (running) {
      const start = process.hrtime.bigint();
      await ask(socket, 'register-user', { userId: 'M-CANRY' });
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
      await new Promise((r) => setTimeout(r, pauseMs));
    }
    return times.sort((x, y) => x - y);
  })();
  return () => { running = false; return done; };
}

module.exports = { connect, nextEvent, expectNoEvent, disconnected, closeAll, ask, canary, TRANSPORT_SETS };
