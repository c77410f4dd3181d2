'use strict';
// Signed registrations, trust-on-first-use bindings (in memory and across a restart) and the
// keys that travel with invitations and contact notices, against the real server.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer } = require('../support/server');
const { connect, nextEvent, expectNoEvent, closeAll, ask } = require('./helpers');
const { makeIdentity, signedRegistration, register } = require('./identity-keys');

async function clients(t, server, count) {
  const sockets = [];
  for (let i = 0; i < count; i += 1) sockets.push(await connect(server.url, 'websocket'));
  t.after(() => closeAll(sockets));
  return sockets;
}

test('a bound identifier is refused to every other key and to unsigned or replayed registrations; invitations still reach its owner', { timeout: 30000 }, async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const [owner, thief, friend, newcomer] = await clients(t, server, 4);
  const ownerKey = await makeIdentity();
  const thiefKey = await makeIdentity();

  // An unbound identifier: unsigned still works (older clients), signed binds it.
  assert.deepEqual(await register(friend, 'M-FRIEN'), { ok: true });
  assert.deepEqual(await register(owner, 'M-OWNER', ownerKey), { ok: true });

  const taken = { ok: false, error: 'identity-taken' };
  for (const [label, attempt] of [
    ['another key', () => register(thief, 'M-OWNER', thiefKey)],
    ['no signature', () => register(thief, 'M-OWNER')],
    ['the owner key as JWK, signed by another key', () => register(thief, 'M-OWNER', thiefKey, { key: ownerKey.jwk })],
    ['a stale timestamp', () => register(thief, 'M-OWNER', ownerKey, { timestamp: Date.now() - 10 * 60 * 1000 })],
  ]) {
    assert.deepEqual(await attempt(), taken, label);
  }
  // The owner's own registration, replayed by another connection, names the owner's connection.
  const replayed = await signedRegistration('M-OWNER', ownerKey, { connectionId: owner.id });
  assert.deepEqual(await ask(thief, 'register-user', replayed), taken, 'replayed');

  // A key whose signature does not check out binds nothing.
  assert.deepEqual(await register(newcomer, 'M-NEWCO', thiefKey, { connectionId: 'someone-else' }),
    { ok: false, error: 'bad-signature' });
  assert.deepEqual(await register(newcomer, 'M-NEWCO', thiefKey), { ok: true });

  // Invitations and contact notices still reach the owner, never the thief.
  assert.deepEqual(await ask(friend, 'send-invite', { targetUserId: 'M-OWNER', roomCode: 'ABCDEF' }), { ok: true });
  assert.deepEqual(await nextEvent(owner, 'receive-invite'), { fromUserId: 'M-FRIEN', roomCode: 'ABCDEF' });
  await expectNoEvent(thief, 'receive-invite');

  // What a signed sender asks of others carries the key the server checked, in SPKI form.
  owner.emit('send-invite', { targetUserId: 'M-FRIEN', roomCode: null });
  owner.emit('add-friend-request', { targetUserId: 'M-FRIEN' });
  assert.deepEqual(await nextEvent(friend, 'receive-invite'),
    { fromUserId: 'M-OWNER', roomCode: null, senderPublicKey: ownerKey.spki });
  assert.deepEqual(await nextEvent(friend, 'friend-added-notify'),
    { newFriendId: 'M-OWNER', senderPublicKey: ownerKey.spki });

  // The owner comes back on a new connection with the key as JWK: the same key, so it is let in.
  const back = await connect(server.url, 'websocket');
  t.after(() => back.close());
  assert.deepEqual(await register(back, 'M-OWNER', ownerKey, { key: ownerKey.jwk }), { ok: true });
});

test('with --state-dir a binding holds across a restart', { timeout: 30000 }, async (t) => {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-state-'));
  t.after(() => fs.rmSync(stateDir, { recursive: true, force: true }));
  const ownerKey = await makeIdentity();

  const first = await startServer(['--state-dir', stateDir]);
  const [owner] = await clients(t, first, 1);
  assert.deepEqual(await register(owner, 'M-KEEPS', ownerKey), { ok: true });
  owner.close();
  await first.stop();
  assert.ok(fs.existsSync(path.join(stateDir, 'identities.sqlite3')));

  const second = await startServer(['--state-dir', stateDir]);
  t.after(() => second.stop());
  const [thief, owner2] = await clients(t, second, 2);
  assert.deepEqual(await register(thief, 'M-KEEPS', await makeIdentity()), { ok: false, error: 'identity-taken' });
  assert.deepEqual(await register(thief, 'M-KEEPS'), { ok: false, error: 'identity-taken' });
  assert.deepEqual(await register(owner2, 'M-KEEPS', ownerKey), { ok: true });
});

test('an unusable --state-dir stops the start with a message', () => {
  const { spawnSync } = require('node:child_process');
  const { serverBinary } = require('../support/paths');
  const file = path.join(os.tmpdir(), `moravel-not-a-dir-${process.pid}`);
  fs.writeFileSync(file, '');
  try {
    const run = spawnSync(serverBinary, ['--port', '0', '--state-dir', file], { encoding: 'utf8', timeout: 10000 });
    assert.equal(run.status, 2);
    assert.match(run.stderr, /cannot open/);
  } finally {
    fs.rmSync(file, { force: true });
  }
});
