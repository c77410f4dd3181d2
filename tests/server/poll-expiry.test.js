'use strict';
// Polling sessions whose clients are gone end promptly: one that stops asking, and one whose
// long-poll answer is never read (the HTTP write deadline).
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { startServer } = require('../support/server');
const { pollingSession } = require('./http');

async function waitForLog(server, pattern, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!pattern.test(server.stderr())) {
    if (Date.now() > deadline) throw new Error(`no ${pattern} in the log within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

test('a polling session that stops asking is closed after the ping timeout, not the whole heartbeat', { timeout: 20000 }, async (t) => {
  // A heartbeat of a minute: only the gap between polls can end the session this soon.
  const server = await startServer(['--protocol-test', '--ping-interval', '60000', '--ping-timeout', '500']);
  t.after(() => server.stop());
  const gone = await pollingSession(server.url, '/engine.io/');
  const staying = await pollingSession(server.url, '/engine.io/');

  // The staying client polls as a client does: a GET always waiting, answered by its echoes.
  const started = Date.now();
  while (Date.now() - started < 1500) {
    const answer = staying.get();
    assert.equal((await staying.post('4ping')).body, 'ok');
    assert.equal((await answer).body, '4ping');
    await new Promise((r) => setTimeout(r, 100));
  }
  await waitForLog(server, new RegExp(`sid=${gone.sid} reason=poll timeout`), 1000);
  assert.equal((await gone.get()).status, 400, 'its sid is unknown now');
  assert.doesNotMatch(server.stderr(), new RegExp(`closed sid=${staying.sid}`));
});

test('a long-poll answer never read ends its connection and session at --http-write-timeout', { timeout: 20000 }, async (t) => {
  const size = 19000000; // more than loopback's socket buffers take in
  const server = await startServer(['--protocol-test', '--max-payload', '20000000', '--http-write-timeout', '500',
    '--ping-interval', '60000', '--ping-timeout', '60000']);
  t.after(() => server.stop());
  const session = await pollingSession(server.url, '/engine.io/');

  // A GET on a socket that then stops reading; the echo of a big message is its answer.
  const socket = net.connect({ port: server.port, host: '127.0.0.1' });
  t.after(() => socket.destroy());
  let received = 0;
  let ended = false;
  socket.on('data', (chunk) => { received += chunk.length; });
  socket.on('close', () => { ended = true; });
  socket.on('error', () => {});
  await new Promise((r) => socket.once('connect', r));
  socket.write(`GET /engine.io/?EIO=4&transport=polling&sid=${session.sid} HTTP/1.1\r\nHost: x\r\n\r\n`);
  socket.pause();
  assert.equal((await session.post(`4${'x'.repeat(size)}`, { timeoutMs: 15000 })).body, 'ok');

  const sent = Date.now();
  await waitForLog(server, new RegExp(`sid=${session.sid} reason=poll answer not taken`), 5000);
  assert.ok(Date.now() - sent >= 300, 'not before the deadline');
  // Reading now gets what the socket buffers held, then the end: never the whole answer.
  socket.resume();
  const deadline = Date.now() + 5000;
  while (!ended && Date.now() < deadline) await new Promise((r) => setTimeout(r, 25));
  assert.equal(ended, true, 'the connection is closed');
  assert.ok(received < size, `received ${received} of ${size} bytes`);
});
