'use strict';
// Load generator for the signalling server: N socket.io-client 4.5.4 clients (polling, then
// upgrade, as the page connects) in rooms of four; measures connect time, server memory per
// connection, relay throughput and latency with 1 KB offers, and server CPU. Runs moravel-signal
// and the socket.io reference server one after the other with the same load.
//
//   node bench/server/load.js [--clients 1000,5000] [--seconds 10] [--servers moravel,reference]
const fs = require('node:fs');
const { io } = require('socket.io-client');
const { startServer } = require('./start-server');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const CLIENT_COUNTS = option('clients', '1000,5000').split(',').map(Number);
const RELAY_SECONDS = Number(option('seconds', '10'));
const SERVERS = option('servers', 'moravel,reference').split(',');
const CONNECT_CONCURRENCY = 50;
const PAYLOAD = 'x'.repeat(1024);
const CLK_TCK = 100;

function procStats(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const rssKb = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return { rssKb, cpuTicks: Number(fields[11]) + Number(fields[12]) };
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function once(emitter, event, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`timeout waiting for ${event}`)), timeoutMs);
    emitter.once(event, (...a) => { clearTimeout(timer); resolve(a[0]); });
  });
}

async function connectOne(url) {
  const started = performance.now();
  const socket = io(url, { forceNew: true, reconnection: false, transports: ['polling', 'websocket'], timeout: 60000 });
  await once(socket, 'connect', 60000);
  if (socket.io.engine.transport.name !== 'websocket') await once(socket.io.engine, 'upgrade', 60000);
  return { socket, ms: performance.now() - started };
}

async function runOne(kind, n) {
  const server = await startServer(kind);
  const pid = server.child.pid;
  await new Promise((r) => setTimeout(r, 300));
  const base = procStats(pid);
  const clients = [];
  const connectMs = [];

  // Connect in waves, a few dozen handshakes at a time.
  const t0 = performance.now();
  for (let i = 0; i < n; i += CONNECT_CONCURRENCY) {
    const wave = await Promise.all(Array.from({ length: Math.min(CONNECT_CONCURRENCY, n - i) }, () => connectOne(server.url)));
    for (const c of wave) { clients.push(c.socket); connectMs.push(c.ms); }
  }
  const connectAllMs = performance.now() - t0;

  // Rooms of four: the first creates, the others join; the creator learns their ids.
  const rooms = [];
  for (let i = 0; i < n; i += 4) {
    const members = clients.slice(i, i + 4);
    members.forEach((s, k) => s.emit('register-user', { userId: `M-${i + k}` }));
    members[0].emit('create-room');
    const { roomCode } = await once(members[0], 'room-joined');
    const ids = [];
    const joined = new Promise((resolve) => {
      members[0].on('peer-joined', ({ peerId }) => { ids.push(peerId); if (ids.length === members.length - 1) resolve(); });
      if (members.length === 1) resolve();
    });
    for (const s of members.slice(1)) s.emit('join-room', roomCode);
    await joined;
    rooms.push({ creator: members[0], others: members.slice(1), ids });
  }
  await new Promise((r) => setTimeout(r, 500));
  const connected = procStats(pid);

  // Relay: each creator keeps one 1 KB offer in flight to each other member, who answers with
  // a 1 KB answer; every delivery is timed from send to receipt (one clock, one process).
  let delivered = 0;
  const latencies = [];
  let running = true;
  for (const room of rooms) {
    room.others.forEach((s) => s.on('offer-received', ({ from, offer }) => {
      latencies.push(performance.now() - offer.t);
      delivered++;
      if (running) s.emit('answer', { target: from, answer: { type: 'answer', sdp: PAYLOAD, t: performance.now() } });
    }));
    room.creator.on('answer-received', ({ from, answer }) => {
      latencies.push(performance.now() - answer.t);
      delivered++;
      if (running) room.creator.emit('offer', { target: from, offer: { type: 'offer', sdp: PAYLOAD, t: performance.now() } });
    });
  }
  const before = procStats(pid);
  const relayStart = performance.now();
  for (const room of rooms) {
    for (const id of room.ids) room.creator.emit('offer', { target: id, offer: { type: 'offer', sdp: PAYLOAD, t: performance.now() } });
  }
  await new Promise((r) => setTimeout(r, RELAY_SECONDS * 1000));
  running = false;
  const relaySeconds = (performance.now() - relayStart) / 1000;
  const after = procStats(pid);
  const deliveredInWindow = delivered;

  for (const s of clients) s.close();
  server.child.kill('SIGTERM');
  await once(server.child, 'exit', 10000).catch(() => server.child.kill('SIGKILL'));

  connectMs.sort((a, b) => a - b);
  latencies.sort((a, b) => a - b);
  return {
    server: kind,
    clients: n,
    connectAllSeconds: +(connectAllMs / 1000).toFixed(2),
    connectP50Ms: +percentile(connectMs, 50).toFixed(1),
    connectP99Ms: +percentile(connectMs, 99).toFixed(1),
    rssBaseMb: +(base.rssKb / 1024).toFixed(1),
    rssConnectedMb: +(connected.rssKb / 1024).toFixed(1),
    rssPerConnectionKb: +((connected.rssKb - base.rssKb) / n).toFixed(1),
    deliveredPerSecond: Math.round(deliveredInWindow / relaySeconds),
    latencyP50Ms: +percentile(latencies, 50).toFixed(2),
    latencyP99Ms: +percentile(latencies, 99).toFixed(2),
    serverCpuPercent: +(((after.cpuTicks - before.cpuTicks) / CLK_TCK / relaySeconds) * 100).toFixed(0),
    // Server CPU time per thousand deliveries: the cost that does not depend on the generator.
    serverCpuMsPer1000: +((((after.cpuTicks - before.cpuTicks) / CLK_TCK) * 1000 * 1000) / Math.max(1, deliveredInWindow)).toFixed(1),
    rssAfterRelayMb: +(after.rssKb / 1024).toFixed(1),
  };
}

(async () => {
  const results = [];
  for (const n of CLIENT_COUNTS) {
    for (const kind of SERVERS) {
      process.stderr.write(`running ${kind} with ${n} clients...\n`);
      const r = await runOne(kind, n);
      results.push(r);
      console.log(JSON.stringify(r));
    }
  }
  console.table(results);
  process.exit(0);
})().catch((e) => { console.error(e); process.exit(1); });
