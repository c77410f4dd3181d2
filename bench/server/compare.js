'use strict';
// Runs the C++ WebSocket load generator (build/bench/moravel-wsload, built with
// -DMORAVEL_BUILD_BENCH=ON) against moravel-signal on one and on two threads and the reference
// server, in rotating order, in one run, and prints each figure with its ratio to the reference.
//
//   node bench/server/compare.js [--rounds 2] [--seconds 8] [--backlog-clients 1000]
//        [--inflight 8] [--rate-clients 5000] [--rate 2000] [--threads 1,2] [--generators 1]
//        [--scenarios backlogged,fixed rate] [--flood-clients 200] [--flood 4] [--payload 32768]
//        [--baseline PATH] [--kinds moravel:1,moravel:2,reference] [--against reference]
//        [--server-cpus 0,1] [--generator-cpus 0] [--pin-apart]
//
// With --generators G, G generator processes share the clients (and the fixed rate) and run at
// once, so that one generator's core is not the limit; their deliveries are summed.
// Scenarios: "backlogged", "fixed rate", and "flood" (--flood pre-built offers of --payload
// bytes in flight per pair, each answered empty; see wsload.cpp). --baseline adds the older build at PATH as
// kind "baseline". Ratios are each kind's figure over the --against kind's. --server-cpus and
// --generator-cpus pin the processes with taskset. --pin-apart gives every server as many CPUs
// as the most loops compared and the generators the CPUs left, so that a generator never takes
// a loop's core; a machine with too few CPUs for that runs everything unpinned and says so.
const { execFile } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { buildDir } = require('../../tests/support/paths');
const { startServer } = require('./start-server');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const ROUNDS = Number(option('rounds', '2'));
const SECONDS = option('seconds', '8');
const SCENARIOS = [
  { label: 'backlogged', argv: ['--clients', option('backlog-clients', '1000'), '--inflight', option('inflight', '8')] },
  { label: 'fixed rate', argv: ['--clients', option('rate-clients', '5000'), '--rate', option('rate', '2000')] },
  { label: 'flood', argv: ['--clients', option('flood-clients', '200'), '--flood', option('flood', '4'), '--payload', option('payload', '32768')] },
].filter((s) => option('scenarios', 'backlogged,fixed rate').split(',').includes(s.label));
const generator = path.join(buildDir, 'bench', 'moravel-wsload');
const BASELINE = option('baseline', null);
const KINDS = option('kinds', null)?.split(',')
  ?? [...option('threads', '1,2').split(',').map((n) => `moravel:${n}`), 'reference'];
if (BASELINE && !KINDS.includes('baseline')) KINDS.push('baseline');
const AGAINST = option('against', 'reference');
const GENERATORS = Number(option('generators', '1'));

function pinning() {
  if (!args.includes('--pin-apart')) return [option('server-cpus', null), option('generator-cpus', null)];
  const loops = Math.max(1, ...KINDS.map((kind) => Number(kind.split(':')[1]) || 1));
  const cpus = os.cpus().length;
  if (cpus < loops + GENERATORS) {
    process.stderr.write(`--pin-apart: ${cpus} CPUs cannot keep ${loops} server loops and ${GENERATORS} generator(s) apart; not pinned\n`);
    return [null, null];
  }
  const range = (from, to) => Array.from({ length: to - from }, (_, i) => from + i).join(',');
  return [range(0, loops), range(loops, cpus)];
}
const [SERVER_CPUS, GENERATOR_CPUS] = pinning();
if (SERVER_CPUS || GENERATOR_CPUS) process.stderr.write(`server CPUs ${SERVER_CPUS ?? 'any'}, generator CPUs ${GENERATOR_CPUS ?? 'any'}\n`);

function runGenerator(argv) {
  return new Promise((resolve, reject) => {
    const [cmd, all] = GENERATOR_CPUS ? ['taskset', ['-c', GENERATOR_CPUS, generator, ...argv]] : [generator, argv];
    execFile(cmd, all, { encoding: 'utf8', maxBuffer: 1 << 20, timeout: 300000 }, (err, out) => {
      if (err) reject(err); else resolve(JSON.parse(out.trim().split('\n').pop()));
    });
  });
}

// The scenario's clients and rate split over the generators.
function share(argv) {
  return argv.map((v, i) => (['--clients', '--rate'].includes(argv[i - 1]) ? String(Number(v) / GENERATORS) : v));
}

// One generator's figures as they are; several: deliveries summed, the server's CPU (the same
// process over nearly the same window) averaged and divided by all deliveries.
function combine(parts) {
  if (parts.length === 1) return parts[0];
  const sum = (key) => parts.reduce((a, r) => a + r[key], 0);
  const mean = (key) => sum(key) / parts.length;
  const events = sum('eventsPerSecond');
  const cpu = mean('serverCpuPercent');
  return {
    ...parts[0],
    clients: sum('clients'),
    eventsPerSecond: Math.round(events),
    serverCpuPercent: +cpu.toFixed(1),
    serverMicrosPerEvent: +((cpu * 1e4) / events).toFixed(2),
    generatorCpuPercent: +sum('generatorCpuPercent').toFixed(1),
    latencyP50Ms: Math.max(...parts.map((r) => r.latencyP50Ms)),
    latencyP99Ms: Math.max(...parts.map((r) => r.latencyP99Ms)),
    rssBaseKb: Math.min(...parts.map((r) => r.rssBaseKb)),
    rssConnectedKb: Math.max(...parts.map((r) => r.rssConnectedKb)),
    rssPerConnectionKb: +((Math.max(...parts.map((r) => r.rssConnectedKb)) - Math.min(...parts.map((r) => r.rssBaseKb)))
      / sum('clients')).toFixed(2),
    droppedClients: sum('droppedClients'),
  };
}

async function runOne(kind, scenario) {
  const server = await startServer(kind, [], { cpus: SERVER_CPUS, baselineBinary: BASELINE });
  await new Promise((r) => setTimeout(r, 300));
  try {
    const argv = ['--port', server.port, '--pid', String(server.child.pid), '--seconds', SECONDS, ...share(scenario.argv)];
    return combine(await Promise.all(Array.from({ length: GENERATORS }, () => runGenerator(argv))));
  } finally {
    server.child.kill('SIGKILL');
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

(async () => {
  const results = {};
  for (let round = 0; round < ROUNDS; round++) {
    // Rotate which server goes first, so drift in the machine's load hits all of them.
    const order = KINDS.map((_, i) => KINDS[(i + round) % KINDS.length]);
    for (const scenario of SCENARIOS) {
      for (const kind of order) {
        process.stderr.write(`round ${round + 1}: ${kind}, ${scenario.label}\n`);
        const r = await runOne(kind, scenario);
        console.log(JSON.stringify({ server: kind, scenario: scenario.label, round: round + 1, ...r }));
        ((results[scenario.label] ||= {})[kind] ||= []).push(r);
      }
    }
  }
  const rows = [];
  const capacity = (r) => (r.serverMicrosPerEvent > 0 ? 1e6 / r.serverMicrosPerEvent : 0);
  const figures = ['eventsPerSecond', 'serverCpuPercent', 'serverMicrosPerEvent', 'generatorCpuPercent',
    'latencyP50Ms', 'latencyP99Ms', 'rssPerConnectionKb', 'droppedClients'];
  for (const [label, byServer] of Object.entries(results)) {
    const ref = byServer[AGAINST];
    for (const key of [...figures, 'eventsPerCoreSecond']) {
      const pick = (r) => (key === 'eventsPerCoreSecond' ? capacity(r) : r[key]);
      const refValue = median(ref.map(pick));
      for (const kind of KINDS.filter((k) => k !== AGAINST)) {
        const value = median(byServer[kind].map(pick));
        rows.push({ scenario: label, figure: key, server: kind, value: +value.toFixed(2), reference: +refValue.toFixed(2),
          ratio: +(value / refValue).toFixed(2) });
      }
    }
  }
  console.table(rows);
})().catch((e) => { console.error(e); process.exit(1); });
