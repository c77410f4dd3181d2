'use strict';
// Signature checks are budgeted: registrations with a bad proof close their connection after a
// few, an address that keeps failing gets no more checks for a while, and a flood of random
// signatures leaves an honest client's round trips as they were.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { startServer } = require('../support/server');
const { connect, disconnected, ask, canary } = require('./helpers');
const { makeIdentity, signedRegistration, register } = require('./identity-keys');

const badProof = async (socket, identity) => ({
  ...(await signedRegistration('M-FORGE', identity, { connectionId: socket.id })),
  signature: Buffer.alloc(64, 7).toString('base64'),
});

test('bad proofs close their connection; an address that keeps failing is not checked for a while', { timeout: 30000 }, async (t) => {
  const server = await startServer(['--failed-registration-limit-per-address', '5/60']);
  t.after(() => server.stop());
  const identity = await makeIdentity();

  // Three refusals, then the connection is closed at the fourth, after its answer.
  const first = await connect(server.url, 'websocket', { localAddress: '127.0.0.2' });
  t.after(() => first.close());
  for (let i = 0; i < 3; i++) assert.deepEqual(await ask(first, 'register-user', await badProof(first, identity)), { ok: false, error: 'bad-signature' });
  const gone = disconnected(first);
  assert.deepEqual(await ask(first, 'register-user', await badProof(first, identity)), { ok: false, error: 'bad-signature' });
  await gone;

  // The address has failed four times; its fifth failure leaves it with no checks for now:
  // even a good proof from it is refused unchecked, while another address registers.
  const second = await connect(server.url, 'websocket', { localAddress: '127.0.0.2' });
  t.after(() => second.close());
  assert.deepEqual(await ask(second, 'register-user', await badProof(second, identity)), { ok: false, error: 'bad-signature' });
  assert.deepEqual(await register(second, 'M-GOOD1', identity), { ok: false, error: 'rate-limited' });
  const other = await connect(server.url, 'websocket', { localAddress: '127.0.0.3' });
  t.after(() => other.close());
  assert.deepEqual(await register(other, 'M-GOOD1', identity), { ok: true });
});

// Under the message limit (100 a second), which would drop the canary's own requests.
const CANARY_PAUSE_MS = 15;

function signatureFlood(url, seconds, connections, address) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, [path.join(__dirname, 'signature-flood.js'), url, String(seconds), String(connections), address],
      { timeout: (seconds + 20) * 1000 }, (err, stdout, stderr) => (err ? reject(new Error(`${err.message} ${stderr}`)) : resolve(JSON.parse(stdout))));
  });
}

const p99 = (times) => times[Math.min(times.length - 1, Math.floor(times.length * 0.99))];

test('a flood of random signatures from many connections leaves the canary its pace', { timeout: 60000 }, async (t) => {
  const server = await startServer([]);
  t.after(() => server.stop());
  const honest = await connect(server.url, 'websocket');
  t.after(() => honest.close());
  await ask(honest, 'register-user', { userId: 'M-CANRY' });

  const stopQuiet = canary(honest, CANARY_PAUSE_MS);
  await new Promise((r) => setTimeout(r, 2000));
  const quiet = await stopQuiet();
  const stop = canary(honest, CANARY_PAUSE_MS);
  const flood = await signatureFlood(server.url, 4, 16, '127.0.0.2');
  const loud = await stop();

  // Within four times the quiet pace; a floor of 100 ms stands for the scheduler of a shared
  // machine (bench/server measures it unloaded), while an unbudgeted flood puts whole queues of
  // checks in front of each round trip: half a second and more.
  const [before, during] = [p99(quiet), p99(loud)];
  const figures = `canary p99 quiet ${before.toFixed(1)} ms, under the flood ${during.toFixed(1)} ms `
    + `(${loud.length} round trips); flood ${JSON.stringify(flood)}`;
  t.diagnostic(figures);
  assert.ok(during <= Math.max(100, 4 * before), figures);
  // The flood was answered, mostly without a check, and its connections were closed.
  assert.ok(flood.rateLimited > 10 * flood.badSignature && flood.closed > 0, JSON.stringify(flood));
  assert.ok(honest.connected);
});
