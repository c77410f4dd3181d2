'use strict';
// Cluster benchmark, in one run: moravel-signal instances sharing their state through a real
// redis-server, under the same load from the C++ generator (build/bench/moravel-wsload, built
// with -DMORAVEL_BUILD_BENCH=ON).
//  - Throughput: relayed events per second and server CPU per event with one, two and three
//    instances (one event loop each), the clients spread over them member by member, so that
//    most relays cross instances; and one process without Redis as the baseline.
//  - Latency: two instances at a fixed rate, rooms of two, each room within one instance against
//    each room across the two.
// Configurations rotate within each round; each figure is the median over the rounds. Run it
// inside the test network namespace (scripts/in-netns.sh node bench/server/cluster.js).
//
//   node bench/server/cluster.js [--rounds 3] [--seconds 6] [--clients 400] [--inflight 8]
//        [--latency-clients 200] [--latency-rate 400]
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { buildDir } = require('../../tests/support/paths');
const { startRedis } = require('../../tests/support/redis');
const { startServer } = require('./start-server');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const ROUNDS = Number(option('rounds', '3'));
const SECONDS = option('seconds', '6');
const generator = path.join(buildDir, 'bench', 'moravel-wsload');

const THROUGHPUT = [0, 1, 2, 3].map((instances) => ({
  label: instances === 0 ? 'one process, no Redis' : `${instances} instance${instances > 1 ? 's' : ''} + Redis`,
  instances,
  argv: ['--clients', option('clients', '400'), '--inflight', option('inflight', '8'), '--placement', 'member'],
}));
const LATENCY = ['room', 'member'].map((placement) => ({
  label: placement === 'room' ? 'relays within an instance' : 'relays across instances',
  instances: 2,
  argv: ['--clients', option('latency-clients', '200'), '--room', '2', '--rate', option('latency-rate', '400'),
    '--placement', placement],
}));

function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

function runGenerator(argv) {
  return new Promise((resolve, reject) => {
    execFile(generator, argv, { encoding: 'utf8', maxBuffer: 1 << 20, timeout: 300000 }, (err, out) => {
      if (err) reject(err); else resolve(JSON.parse(out.trim().split('\n').pop()));
    });
  });
}

async function runOne(config) {
  const redis = config.instances > 0 ? await startRedis() : null;
  const servers = [];
  try {
    for (let i = 0; i < Math.max(1, config.instances); i++) {
      const extra = redis ? ['--redis', redis.url, '--instance-id', `bench${i + 1}`] : [];
      servers.push(await startServer('moravel:1', extra));
    }
    // Let the instances find each other through their first heartbeats.
    await new Promise((r) => setTimeout(r, redis ? 1500 : 300));
    const redisBefore = redis ? cpuSeconds(redis.pid()) : 0;
    const startedAt = Date.now();
    const result = await runGenerator(['--port', servers.map((s) => s.port).join(','),
      '--pid', servers.map((s) => s.child.pid).join(','), '--seconds', SECONDS, ...config.argv]);
    if (redis) {
      // Over the whole run (connecting included): an upper bound for the relay phase.
      const seconds = (Date.now() - startedAt) / 1000;
      result.redisCpuPercent = +((100 * (cpuSeconds(redis.pid()) - redisBefore)) / seconds).toFixed(1);
    }
    return result;
  } finally {
    for (const s of servers) s.child.kill('SIGKILL');
    if (redis) await redis.stop();
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function main() {
  const configs = [...THROUGHPUT, ...LATENCY];
  const results = new Map(configs.map((c) => [c, []]));
  for (let round = 0; round < ROUNDS; round++) {
    const order = configs.map((_, i) => configs[(i + round) % configs.length]);
    for (const config of order) {
      const r = await runOne(config);
      results.get(config).push(r);
      console.error(`round ${round + 1} ${config.label}: ${JSON.stringify(r)}`);
    }
  }
  const figure = (config, key) => median(results.get(config).map((r) => r[key] ?? 0));
  const base = THROUGHPUT[0];
  console.log(`load average before the summary: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}; cores: ${os.cpus().length}`);
  console.log('\n| configuration | events/s | ratio | server CPU % | µs CPU per event | ratio | Redis CPU % | p50 ms | p99 ms |');
  console.log('|---|---|---|---|---|---|---|---|---|');
  for (const c of THROUGHPUT) {
    const eps = figure(c, 'eventsPerSecond');
    const us = figure(c, 'serverMicrosPerEvent');
    console.log(`| ${c.label} | ${eps} | ${(eps / figure(base, 'eventsPerSecond')).toFixed(2)} | ${figure(c, 'serverCpuPercent')} | ${us} | ${(us / figure(base, 'serverMicrosPerEvent')).toFixed(2)} | ${c.instances ? figure(c, 'redisCpuPercent') : '-'} | ${figure(c, 'latencyP50Ms')} | ${figure(c, 'latencyP99Ms')} |`);
  }
  console.log('\n| two instances, fixed rate | events/s | p50 ms | p99 ms | µs CPU per event |');
  console.log('|---|---|---|---|---|');
  for (const c of LATENCY) {
    console.log(`| ${c.label} | ${figure(c, 'eventsPerSecond')} | ${figure(c, 'latencyP50Ms')} | ${figure(c, 'latencyP99Ms')} | ${figure(c, 'serverMicrosPerEvent')} |`);
  }
  const [within, across] = LATENCY;
  console.log(`\nextra latency across instances: p50 +${(figure(across, 'latencyP50Ms') - figure(within, 'latencyP50Ms')).toFixed(3)} ms, `
    + `p99 +${(figure(across, 'latencyP99Ms') - figure(within, 'latencyP99Ms')).toFixed(3)} ms`);
}

main().catch((e) => { console.error(e); process.exit(1); });
