'use strict';
// Caps on connections and handshakes, per client address and in all: a client over a cap is
// turned away cheaply while clients from other addresses still get in. 127.0.0.2 and up are
// loopback addresses too, so each stands for another client here.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const { startServer } = require('../support/server');
const { request } = require('./http');
const { rawClient } = require('./raw');

const HANDSHAKE = '/socket.io/?EIO=4&transport=polling';

/** A TCP connection from `localAddress`; resolves once connected, with a promise of its end. */
function openSocket(port, localAddress = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port, host: '127.0.0.1', localAddress });
    socket.on('error', () => {});
    socket.ended = new Promise((r) => socket.once('close', () => r(true)));
    socket.once('connect', () => resolve(socket));
    socket.once('error', reject);
  });
}

/** True when the server ends the connection within `ms`, false when it keeps it open. */
function closedWithin(socket, ms) {
  return Promise.race([socket.ended, new Promise((r) => setTimeout(() => r(false), ms))]);
}

/** An Engine.IO handshake over a socket of its own; resolves with the HTTP status, 0 if cut off. */
async function handshake(url, localAddress) {
  try {
    return (await request(`${url}${HANDSHAKE}`, { localAddress })).status;
  } catch {
    return 0;
  }
}

/** CPU seconds the process has used so far. */
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

test('one address holds at most --connections-per-address connections; others still get in', { timeout: 20000 }, async (t) => {
  const server = await startServer(['--connections-per-address', '5']);
  t.after(() => server.stop());
  const held = await Promise.all(Array.from({ length: 5 }, () => openSocket(server.port)));
  t.after(() => held.forEach((s) => s.destroy()));
  for (const s of held) assert.equal(await closedWithin(s, 0), false);

  const over = await openSocket(server.port);
  assert.equal(await closedWithin(over, 1000), true, 'the sixth connection from 127.0.0.1 is closed');
  assert.equal(await handshake(server.url), 0);
  // Another address is not affected, nor a WebSocket from it.
  assert.equal(await handshake(server.url, '127.0.0.2'), 200);
  const other = await rawClient(server.url, { localAddress: '127.0.0.2' });
  other.close();

  // A closed connection frees its place.
  held.pop().destroy();
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await handshake(server.url), 200);
  for (const s of held) assert.equal(await closedWithin(s, 0), false, 'the idle connections stay');
});

test('new sessions per address are limited by --handshake-limit-per-address', { timeout: 20000 }, async (t) => {
  const server = await startServer(['--handshake-limit-per-address', '4/60']);
  t.after(() => server.stop());
  for (let i = 0; i < 4; i++) assert.equal(await handshake(server.url), 200, `handshake ${i + 1}`);
  const refused = await request(`${server.url}${HANDSHAKE}`);
  assert.equal(refused.status, 429);
  assert.equal(refused.headers['access-control-allow-origin'], '*', 'the page can read the refusal');
  // A WebSocket handshake counts the same and is refused before any session exists.
  await assert.rejects(rawClient(server.url), /429/);
  // Other addresses have buckets of their own.
  assert.equal(await handshake(server.url, '127.0.0.2'), 200);
  const ws = await rawClient(server.url, { localAddress: '127.0.0.3' });
  ws.close();
});

test('the connection cap stays below the descriptor limit and refuses cleanly', { timeout: 30000 }, async (t) => {
  // 200 descriptors: the derived cap keeps 64 back.
  const server = await startServer([], { launcher: ['prlimit', '--nofile=200:200', '--'] });
  t.after(() => server.stop());
  // The log comes on stderr, which may trail the listening line on stdout.
  for (let i = 0; i < 50 && !/connection cap/.test(server.stderr()); i++) await new Promise((r) => setTimeout(r, 20));
  assert.match(server.stderr(), /descriptor limit 200\b/);
  const cap = Number(/connection cap (\d+)/.exec(server.stderr())[1]);
  assert.equal(cap, 136);

  // Filled from several addresses, so no per-address cap is what stops them.
  const held = [];
  t.after(() => held.forEach((s) => s.destroy()));
  for (let i = 0; i < cap; i++) held.push(await openSocket(server.port, `127.0.1.${1 + (i % 4)}`));
  await new Promise((r) => setTimeout(r, 300));
  for (const s of held) assert.equal(await closedWithin(s, 0), false);

  // Past the cap each newcomer is accepted and closed at once, and the server does not spin.
  const cpuBefore = cpuSeconds(server.process.pid);
  const extra = await Promise.all(Array.from({ length: 30 }, (_, i) => openSocket(server.port, `127.0.2.${1 + i}`)));
  for (const s of extra) assert.equal(await closedWithin(s, 2000), true, 'a connection past the cap is closed');
  await new Promise((r) => setTimeout(r, 1000));
  const cpuUsed = cpuSeconds(server.process.pid) - cpuBefore;
  assert.ok(cpuUsed < 0.3, `the full server used ${cpuUsed} s of CPU in about a second`);

  // Places freed are taken again.
  for (const s of held.splice(0, 5)) s.destroy();
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await handshake(server.url, '127.0.3.1'), 200);
  assert.equal(server.process.exitCode, null);
});
