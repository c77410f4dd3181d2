'use strict';
// Runs the C++ WebSocket load generator (build/bench/moravel-wsload, built with
// -DMORAVEL_BUILD_BENCH=ON) against moravel-signal and the reference server in alternating
// order, in one run, and prints each figure with its ratio.
//
//   node bench/server/compare.js [--rounds 2] [--seconds 8] [--backlog-clients 1000]
//        [--inflight 8] [--rate-clients 5000] [--rate 2000]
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
    // Alternate which server goes first, so drift in the machine's load hits both.
    const order = round % 2 === 0 ? ['moravel', 'reference'] : ['reference', 'moravel'];
    for (const scenario of SCENARIOS) {
      for (const kind of order) {
        process.stderr.write(`round ${round + 1}: ${kind}, ${scenario.label}\n`);
        const r = await runOne(kind, scenario);
        console.log(JSON.stringify({ server: kind, scenario: scenario.label, ...r }));
        ((results[scenario.label] ||= {})[kind] ||= []).push(r);
      }
    }
  }
  const rows = [];
  for (const [label, byServer] of Object.entries(results)) {
    for (const key of ['eventsPerSecond', 'serverCpuPercent', 'serverMicrosPerEvent', 'latencyP50Ms', 'latencyP99Ms', 'rssPerConnectionKb']) {
      const m = median(byServer.moravel.map((r) => r[key]));
      const ref = median(byServer.reference.map((r) => r[key]));
      rows.push({ scenario: label, figure: key, moravel: m, reference: ref, ratio: +(m / ref).toFixed(2) });
    }
    const capacity = (r) => r.serverMicrosPerEvent > 0 ? 1e6 / r.serverMicrosPerEvent : 0;
    const cm = median(byServer.moravel.map(capacity));
    const cr = median(byServer.reference.map(capacity));
    rows.push({ scenario: label, figure: 'eventsPerCoreSecond', moravel: Math.round(cm), reference: Math.round(cr), ratio: +(cm / cr).toFixed(2) });
  }
  console.table(rows);
})().catch((e) => { console.error(e); process.exit(1); });
