'use strict';
// TURN credentials in "ice-servers": made as coturn's use-auth-secret expects, renewed before
// they expire, and accepted by a real coturn.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer } = require('../support/server');
const { connect, nextEvent } = require('./helpers');
const { startTurnServer, allocate } = require('./turn');

test('ice-servers after each registration and before expiry; coturn accepts the credential', { timeout: 30000 }, async (t) => {
  const secret = crypto.randomBytes(24).toString('hex');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-turn-secret-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const secretFile = path.join(dir, 'secret');
  // The secret is the first line, trimmed: a second line or blanks around it are no part of it.
  fs.writeFileSync(secretFile, ` ${secret}\t\r\nnot the secret\n`, { mode: 0o600 });

  const turn = await startTurnServer(secret);
  t.after(() => turn.stop());
  const urls = [`turn:127.0.0.1:${turn.port}?transport=udp`, 'turns:relay.example:5349?transport=tcp'];
  const ttl = 2;
  const server = await startServer(['--turn-secret-file', secretFile, '--turn-ttl', String(ttl),
    ...urls.flatMap((u) => ['--turn-url', u])]);
  t.after(() => server.stop());

  const a = await connect(server.url);
  t.after(() => a.close());
  a.emit('register-user', { userId: 'M-AAAAA' });
  const first = await nextEvent(a, 'ice-servers');
  const issuedAt = Date.now() / 1000;
  assert.equal(first.ttl, ttl);
  assert.equal(first.iceServers.length, 1);
  const [relay] = first.iceServers;
  assert.deepEqual(relay.urls, urls);
  const [, expiry, userId] = /^(\d+):(.*)$/.exec(relay.username);
  assert.equal(userId, 'M-AAAAA');
  assert.ok(Math.abs(Number(expiry) - (issuedAt + ttl)) <= 2, `expiry ${expiry} at ${issuedAt}`);
  // The credential is the base64 HMAC-SHA1 of the username under the secret, computed here on
  // our own; the secret itself never reaches the log.
  assert.equal(relay.credential, crypto.createHmac('sha1', secret).update(relay.username).digest('base64'));
  assert.ok(!server.stderr().includes(secret));

  // The relay takes the credential and allocates; a wrong one is turned away.
  const allocation = await allocate(turn.port, relay.username, relay.credential);
  assert.ok(allocation.ok && allocation.relayed, JSON.stringify(allocation));
  assert.deepEqual(await allocate(turn.port, relay.username, `${relay.credential}x`), { ok: false, errorCode: 401 });

  // Renewed at four fifths of the lifetime, with a later expiry.
  const renewed = await nextEvent(a, 'ice-servers', { timeoutMs: ttl * 1000 });
  const renewedAfter = Date.now() / 1000 - issuedAt;
  assert.ok(renewedAfter >= ttl * 0.7 && renewedAfter < ttl, `renewed after ${renewedAfter} s`);
  assert.ok(Number(renewed.iceServers[0].username.split(':')[0]) > Number(expiry));

  // A new registration gets credentials for its identifier at once.
  a.emit('register-user', { userId: 'M-BBBBB' });
  const again = await nextEvent(a, 'ice-servers', { timeoutMs: 1000 });
  assert.match(again.iceServers[0].username, /^\d+:M-BBBBB$/);
  assert.ok((await allocate(turn.port, again.iceServers[0].username, again.iceServers[0].credential)).ok);
});
