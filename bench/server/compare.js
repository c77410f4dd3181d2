'use strict';
// Runs the C++ WebSocket load generator (build/bench/moravel-wsload, built with
// -DMORAVEL_BUILD_BENCH=ON) against moravel-signal on one and on two threads and the reference
// server, in rotating order, in one run, and prints each figure with its ratio to the reference.
//
//   node bench/server/compare.js [--rounds 2] [--seconds 8] [--backlog-clients 1000]
//        [--inflight 8] [--rate-clients 5000] [--rate 2000] [--threads 1,2]
const { execFileSync } = require('node:child_process');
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
];
const generator = path.join(buildDir, 'bench', 'moravel-wsload');
const KINDS = [...option('threads', '1,2').split(',').map((n) => `moravel:${n}`), 'reference'];

async function runOne(kind, scenario) {
  const server = await startServer(kind);
  await new Promise((r) => setTimeout(r, 300));
  try {
    const out = execFileSync(generator, ['--port', server.port, '--pid', String(server.child.pid), '--seconds', SECONDS, ...scenario.argv],
      { encoding: 'utf8', maxBuffer: 1 << 20, timeout: 300000 });
    return JSON.parse(out.trim().split('\n').pop());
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
  const figures = ['eventsPerSecond', 'serverCpuPercent', 'serverMicrosPerEvent', 'latencyP50Ms', 'latencyP99Ms',
    'rssPerConnectionKb'];
  for (const [label, byServer] of Object.entries(results)) {
    const ref = byServer.reference;
    for (const key of [...figures, 'eventsPerCoreSecond']) {
      const pick = (r) => (key === 'eventsPerCoreSecond' ? capacity(r) : r[key]);
      const refValue = median(ref.map(pick));
      for (const kind of KINDS.filter((k) => k !== 'reference')) {
        const value = median(byServer[kind].map(pick));
        rows.push({ scenario: label, figure: key, server: kind, value: +value.toFixed(2), reference: +refValue.toFixed(2),
          ratio: +(value / refValue).toFixed(2) });
      }
    }
  }
  console.table(rows);
})().catch((e) => { console.error(e); process.exit(1); });
