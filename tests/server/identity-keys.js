'use strict';
// Identity keys and signed "register-user" arguments made as the page makes them, for tests
// that register against the real server.
const { webcrypto } = require('node:crypto');
const { ask } = require('./helpers');

const ALGORITHM = { name: 'ECDSA', namedCurve: 'P-256' };

/** A key pair signing as the page does; `spki` is the public key's base64 SPKI. */
async function makeIdentity() {
  const keys = await webcrypto.subtle.generateKey(ALGORITHM, false, ['sign', 'verify']);
  const spki = Buffer.from(await webcrypto.subtle.exportKey('spki', keys.publicKey)).toString('base64');
  const jwk = await webcrypto.subtle.exportKey('jwk', keys.publicKey);
  return { keys, spki, jwk };
}

async function sign(identity, text) {
  const signature = await webcrypto.subtle.sign({ name: 'ECDSA', hash: 'SHA-256' }, identity.keys.privateKey,
    new TextEncoder().encode(text));
  return Buffer.from(signature).toString('base64');
}

/** The "register-user" argument, signed for `connectionId` (the socket's own id by default). */
async function signedRegistration(userId, identity, { connectionId, timestamp = Date.now(), key } = {}) {
  const text = `moravel-register-user\n${userId}\n${connectionId}\n${timestamp}`;
  return { userId, publicKey: key ?? identity.spki, timestamp, signature: await sign(identity, text) };
}

/** Registers `userId` on `socket`, signed with `identity` when one is given; resolves to the ack. */
async function register(socket, userId, identity, options = {}) {
  const arg = identity
    ? await signedRegistration(userId, identity, { connectionId: socket.id, ...options })
    : { userId };
  return ask(socket, 'register-user', arg);
}

module.exports = { makeIdentity, signedRegistration, register };
