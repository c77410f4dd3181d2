'use strict';
// A TURN relay (coturn) started by the test, and a minimal TURN client that asks it for a relay
// allocation with long-term credentials (RFC 5766 / RFC 5389), to prove that it takes ours.
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const dgram = require('node:dgram');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const MAGIC_COOKIE = 0x2112a442;
const METHOD = { binding: 0x0001, allocate: 0x0003 };
const CLASS = { request: 0x0000, success: 0x0100, error: 0x0110 };
const ATTR = {
  username: 0x0006, messageIntegrity: 0x0008, errorCode: 0x0009, realm: 0x0014,
  nonce: 0x0015, xorRelayedAddress: 0x0016, requestedTransport: 0x0019,
};

function attribute(type, value) {
  const padded = Buffer.alloc(4 + Math.ceil(value.length / 4) * 4);
  padded.writeUInt16BE(type, 0);
  padded.writeUInt16BE(value.length, 2);
  value.copy(padded, 4);
  return padded;
}

/** A STUN message; with `key`, MESSAGE-INTEGRITY is appended over everything before it. */
function stunMessage(type, attributes, key) {
  const header = Buffer.alloc(20);
  header.writeUInt16BE(type, 0);
  header.writeUInt32BE(MAGIC_COOKIE, 4);
  crypto.randomBytes(12).copy(header, 8);
  let body = Buffer.concat(attributes);
  if (key) {
    // The length counts the integrity attribute that is still to come.
    header.writeUInt16BE(body.length + 24, 2);
    const mac = crypto.createHmac('sha1', key).update(Buffer.concat([header, body])).digest();
    body = Buffer.concat([body, attribute(ATTR.messageIntegrity, mac)]);
  }
  header.writeUInt16BE(body.length, 2);
  return Buffer.concat([header, body]);
}

function parseStun(message) {
  const type = message.readUInt16BE(0);
  const attrs = new Map();
  for (let at = 20; at + 4 <= message.length;) {
    const attrType = message.readUInt16BE(at);
    const length = message.readUInt16BE(at + 2);
    attrs.set(attrType, message.subarray(at + 4, at + 4 + length));
    at += 4 + Math.ceil(length / 4) * 4;
  }
  const error = attrs.get(ATTR.errorCode);
  return {
    type,
    errorCode: error ? (error[2] & 7) * 100 + error[3] : null,
    realm: attrs.get(ATTR.realm),
    nonce: attrs.get(ATTR.nonce),
    relayed: attrs.get(ATTR.xorRelayedAddress),
  };
}

/** Opens a UDP socket on loopback; request() sends one STUN request and resolves its answer (null when none came). */
function stunClient(port) {
  const socket = dgram.createSocket('udp4');
  const pending = new Map();
  socket.on('message', (answer) => {
    const waiter = pending.get(answer.subarray(8, 20).toString('hex'));
    if (waiter) waiter(parseStun(answer));
  });
  return {
    request(message, timeoutMs = 1000) {
      const id = message.subarray(8, 20).toString('hex');
      return new Promise((resolve) => {
        const timer = setTimeout(() => { pending.delete(id); resolve(null); }, timeoutMs);
        pending.set(id, (answer) => { clearTimeout(timer); pending.delete(id); resolve(answer); });
        socket.send(message, port, '127.0.0.1');
      });
    },
    close: () => socket.close(),
  };
}

/**
 * Asks the relay for a UDP allocation as `username` with `credential` (the password), from one
 * client address (the relay's nonce belongs to it). Resolves { ok: true, relayed } or
 * { ok: false, errorCode }.
 */
async function allocate(port, username, credential) {
  const client = stunClient(port);
  try {
    const transport = attribute(ATTR.requestedTransport, Buffer.from([17, 0, 0, 0]));
    // The first request learns the realm and nonce from the 401 challenge.
    const challenge = await client.request(stunMessage(METHOD.allocate | CLASS.request, [transport]));
    if (!challenge || challenge.errorCode !== 401) throw new Error(`no challenge: ${JSON.stringify(challenge)}`);
    const key = crypto.createHash('md5').update(`${username}:${challenge.realm}:${credential}`).digest();
    const answer = await client.request(stunMessage(METHOD.allocate | CLASS.request, [
      transport,
      attribute(ATTR.username, Buffer.from(username)),
      attribute(ATTR.realm, challenge.realm),
      attribute(ATTR.nonce, challenge.nonce),
    ], key));
    if (!answer) throw new Error('no answer to the authenticated allocate');
    if (answer.type === (METHOD.allocate | CLASS.success)) return { ok: true, relayed: answer.relayed };
    return { ok: false, errorCode: answer.errorCode };
  } finally {
    client.close();
  }
}

// A test runner that dies mid-test must not leave relays behind.
const running = new Set();
process.on('exit', () => { for (const child of running) child.kill('SIGKILL'); });

function freeUdpPort() {
  return new Promise((resolve) => {
    const socket = dgram.createSocket('udp4');
    socket.bind(0, '127.0.0.1', () => {
      const { port } = socket.address();
      socket.close(() => resolve(port));
    });
  });
}

/**
 * Starts coturn on a free loopback port with the shared-secret scheme; resolves
 * { port, stop() } once it answers a STUN binding request.
 */
async function startTurnServer(secret, { timeoutMs = 10000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-turn-'));
  const port = await freeUdpPort();
  const config = path.join(dir, 'turnserver.conf');
  fs.writeFileSync(config, [
    'listening-ip=127.0.0.1', 'relay-ip=127.0.0.1', `listening-port=${port}`,
    'min-port=49152', 'max-port=65535', 'use-auth-secret', `static-auth-secret=${secret}`,
    'realm=moravel.test', 'no-tls', 'no-dtls', 'no-cli', 'no-rfc5780', 'simple-log',
    `log-file=${path.join(dir, 'turn.log')}`, `pidfile=${path.join(dir, 'turn.pid')}`,
    `userdb=${path.join(dir, 'turndb')}`, '',
  ].join('\n'), { mode: 0o600 });
  const child = spawn('turnserver', ['-c', config], { stdio: 'ignore' });
  running.add(child);
  let exited = false;
  child.once('exit', () => { exited = true; running.delete(child); });
  const stop = () => new Promise((resolve) => {
    const done = () => { fs.rmSync(dir, { recursive: true, force: true }); resolve(); };
    if (exited) { done(); return; }
    child.once('exit', done);
    child.kill('SIGKILL');
  });
  const deadline = Date.now() + timeoutMs;
  const client = stunClient(port);
  while (Date.now() < deadline && !exited) {
    const answer = await client.request(stunMessage(METHOD.binding | CLASS.request, []), 200);
    if (answer && answer.type === (METHOD.binding | CLASS.success)) {
      client.close();
      return { port, stop };
    }
  }
  client.close();
  await stop();
  throw new Error(`turnserver did not answer on 127.0.0.1:${port}`);
}

module.exports = { startTurnServer, allocate };
