'use strict';
// Hostile input against the real server: each flood ends with its sender closed, the server's
// memory stays bounded, and an honest client's round trip stays short meanwhile.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { startServer } = require('../support/server');
const { connect, closeAll, canary } = require('./helpers');

function ask(socket, event, ...args) {
  return new Promise((resolve, reject) => {
    socket.timeout(3000).emit(event, ...args, (err, answer) => (err ? reject(new Error(`no ack for ${event}`)) : resolve(answer)));
  });
}

function residentMiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) / 1024;
}

function flood(url, kind) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, [path.join(__dirname, 'flood.js'), url, kind], { timeout: 60000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${kind}: ${err.message} ${stderr}`));
      else resolve(JSON.parse(stdout));
    });
  });
}

test('hostile packets close their sender; memory stays bounded; the canary keeps its pace', { timeout: 180000 }, async (t) => {
  const server = await startServer([]);
  t.after(() => server.stop());
  const honest = await connect(server.url, 'websocket');
  t.after(() => honest.close());
  await ask(honest, 'register-user', { userId: 'M-CANRY' });
  const idle = residentMiB(server.process.pid);

  const pace = (times) => [times[Math.floor(times.length * 0.9)], times[times.length - 1]];
  for (const kind of ['manyKeys', 'hugeAttachmentCount', 'bigAttachments', 'longIdentifiers', 'eventFlood']) {
    // The canary's pace without a flood, just before, on this machine as loaded as it is now.
    const stopAlone = canary(honest);
    await new Promise((r) => setTimeout(r, 1000));
    const [aloneP90, aloneSlowest] = pace(await stopAlone());
    const stop = canary(honest);
    const result = await flood(server.url, kind);
    const times = await stop();
    assert.equal(result.closed, true, `${kind}: the sender is closed`);
    // Nine in ten under 100 ms, none near a second, unless the machine alone is that slow: a
    // round trip now and then waits for the scheduler, while a server busy with one packet
    // stalls them all.
    const [p90, slowest] = pace(times);
    assert.ok(p90 < Math.max(100, 4 * aloneP90) && slowest < Math.max(1000, 4 * aloneSlowest),
      `${kind}: canary round trips ${times.length}, 90 % under ${p90.toFixed(1)} ms, slowest ${slowest.toFixed(1)} ms `
      + `(alone: ${aloneP90.toFixed(1)} and ${aloneSlowest.toFixed(1)} ms)`);
    const resident = residentMiB(server.process.pid);
    assert.ok(resident < idle + 100, `${kind}: the server holds ${resident.toFixed(0)} MiB (idle: ${idle.toFixed(0)})`);
  }
  assert.ok(honest.connected);
});

test('a room takes --room-size members; the next is refused with room-full', { timeout: 20000 }, async (t) => {
  const server = await startServer(['--room-size', '2']);
  t.after(() => server.stop());
  const [a, b, c] = await Promise.all([connect(server.url), connect(server.url), connect(server.url)]);
  t.after(() => closeAll([a, b, c]));
  for (const [s, id] of [[a, 'M-AAAAA'], [b, 'M-BBBBB'], [c, 'M-CCCCC']]) await ask(s, 'register-user', { userId: id });
  const { roomCode } = await ask(a, 'create-room');
  assert.deepEqual(await ask(b, 'join-room', roomCode), { ok: true, roomCode });
  assert.deepEqual(await ask(c, 'join-room', roomCode), { ok: false, error: 'room-full' });
  assert.deepEqual(await ask(c, 'rejoin-room', { roomCode }), { ok: false, error: 'room-full' });
  // A member that leaves makes room.
  b.close();
  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual(await ask(c, 'join-room', roomCode), { ok: true, roomCode });
});
