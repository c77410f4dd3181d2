'use strict';
// Start-up of the desktop executable when the network is missing or slow: to the first painted
// frame and to "Online." against a local signalling server, with no route at all and with a
// name server that never answers, side by side in one run (a benchmark: it fails nothing).
// Run as root under a virtual display (it makes its own namespaces):
//   xvfb-run -a -s '-screen 0 1920x1080x24' node bench/host/offline-start.js [--runs 5]
// Each start runs in a fresh network namespace:
//   no route         loopback only; any outside address fails at once
//   silent resolver  loopback, plus a veth with a default route where packets vanish, and
//                    /etc/resolv.conf (bind-mounted in a mount namespace) naming 127.0.0.2,
//                    where a UDP and TCP listener takes every query and never answers
const { spawn } = require('node:child_process');
const dgram = require('node:dgram');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const { numberOption, median } = require('../support');

const RUNS = numberOption('--runs', 5);
const SILENT_RESOLVER = '127.0.0.2';
const ONLINE = 'document.getElementById("status-message").textContent === "Online."';
// The page's first contentful paint on the machine's wall clock (0 until it has painted).
const PAINTED_AT = `(() => {
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  return paint ? performance.timeOrigin + paint.startTime : 0;
})()`;

const CONDITIONS = {
  'no route': ['unshare', '-n', 'sh', '-c', 'ip link set lo up && exec "$@"', 'bench'],
  'silent resolver': ['unshare', '-n', '-m', 'sh', '-c', [
    'ip link set lo up',
    'ip link add v0 type veth peer name v1', 'ip addr add 10.253.0.1/24 dev v0',
    'ip link set v0 up', 'ip link set v1 up', 'ip route add default dev v0',
    'printf "nameserver 127.0.0.2\\n" > "$RESOLV"', 'mount --bind "$RESOLV" /etc/resolv.conf',
    'exec "$@"'].join(' && '), 'bench'],
};

// Takes every query and answers none, over UDP and TCP.
function startSilentResolver() {
  const udp = dgram.createSocket('udp4');
  udp.on('message', () => {});
  udp.bind(53, SILENT_RESOLVER);
  const held = [];
  const tcp = net.createServer((socket) => held.push(socket)).listen(53, SILENT_RESOLVER);
  return () => { udp.close(); for (const s of held) s.destroy(); tcp.close(); };
}

// What a name lookup meets in this namespace: shows that the condition is what it claims.
async function probeNameServer() {
  const started = Date.now();
  const lookup = require('node:dns').promises.resolve4('moravel-bench.example')
    .then(() => 'answered', (e) => e.code);
  const outcome = await Promise.race([lookup, new Promise((r) => setTimeout(() => r('no answer'), 2000))]);
  return `${outcome} after ${Date.now() - started} ms`;
}

// One start inside the namespace this process was started in; prints its figures as JSON.
async function inner() {
  const { startServer } = require('../../tests/support/server');
  const { startDesktop } = require('../../tests/support/desktop');
  const silent = process.argv.includes('--silent-resolver');
  const stopResolver = silent ? startSilentResolver() : () => {};
  const server = await startServer();
  try {
    const started = Date.now();
    const app = await startDesktop({ args: ['--server', server.url], timeoutMs: 60000 });
    try {
      await app.waitFor(ONLINE, { timeoutMs: 60000, intervalMs: 10 });
      const online = Date.now() - started;
      const painted = (await app.waitFor(PAINTED_AT)) - started;
      const resolvConf = fs.readFileSync('/etc/resolv.conf', 'utf8').trim();
      console.log(JSON.stringify({ painted, online, resolvConf, lookup: await probeNameServer() }));
    } finally {
      await app.stop();
    }
  } finally {
    await server.stop();
    stopResolver();
  }
}

function runCondition(name) {
  const resolv = path.join(os.tmpdir(), `moravel-bench-resolv-${process.pid}`);
  const [cmd, ...args] = CONDITIONS[name];
  const extra = name === 'silent resolver' ? ['--silent-resolver'] : [];
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, [...args, process.execPath, __filename, '--inner', ...extra], {
      env: { ...process.env, RESOLV: resolv },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('exit', (code) => {
      fs.rmSync(resolv, { force: true });
      const line = out.trim().split('\n').pop();
      if (code !== 0) reject(new Error(`${name}: exited ${code}: ${out}`));
      else resolve(JSON.parse(line));
    });
  });
}

async function main() {
  const results = Object.fromEntries(Object.keys(CONDITIONS).map((c) => [c, []]));
  // Interleaved, so a change in the machine's load falls on both alike.
  for (let i = 0; i < RUNS; i++) {
    for (const name of Object.keys(CONDITIONS)) results[name].push(await runCondition(name));
  }
  console.log(`start-up of build/host/moravel, median of ${RUNS} (fresh profile each run):`);
  console.log('| condition | to first paint | to "Online." | runs (paint / online, ms) |');
  console.log('|---|---|---|---|');
  const figures = {};
  for (const [name, runs] of Object.entries(results)) {
    figures[name] = { painted: median(runs.map((r) => r.painted)), online: median(runs.map((r) => r.online)) };
    console.log(`| ${name} | ${figures[name].painted.toFixed(0)} ms | ${figures[name].online.toFixed(0)} ms | `
      + `${runs.map((r) => `${r.painted.toFixed(0)}/${r.online.toFixed(0)}`).join(', ')} |`);
  }
  const [a, b] = Object.values(figures);
  console.log(`ratio silent resolver / no route: paint ${(b.painted / a.painted).toFixed(2)}, `
    + `online ${(b.online / a.online).toFixed(2)}`);
  for (const [name, runs] of Object.entries(results)) {
    console.log(`${name}: resolv.conf ${JSON.stringify(runs[0].resolvConf)}, a name lookup: ${runs[0].lookup}`);
  }
}

(process.argv.includes('--inner') ? inner() : main()).catch((e) => { console.error(e); process.exit(1); });
