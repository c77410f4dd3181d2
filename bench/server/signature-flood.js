'use strict';
// The canary under a flood of register-user with random signatures, at length: node
// bench/server/signature-flood.js [--seconds 30] [--connections 48] [--addresses 4]. Starts
// moravel-signal with its default limits, measures an honest client's round trips alone and then
// beside the flood (from 127.0.0.2 on, the connections spread over the addresses), prints both
// and exits 1 when the flood's p99 is past four times the quiet one.
const path = require('node:path');
const { execFile } = require('node:child_process');
const { parseArgs } = require('node:util');
const { startServer } = require('../../tests/support/server');
const { connect, ask } = require('../../tests/server/helpers');

const { values } = parseArgs({ options: {
  seconds: { type: 'string', default: '30' },
  connections: { type: 'string', default: '48' },
  addresses: { type: 'string', default: '4' },
} });
const seconds = Number(values.seconds);
const addresses = Number(values.addresses);
const perAddress = Math.ceil(Number(values.connections) / addresses);

async function canary(socket, ms) {
  const times = [];
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const start = process.hrtime.bigint();
    await ask(socket, 'register-user', { userId: 'M-CANRY' });
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    // Under the message limit, which would drop the canary's own requests.
    await new Promise((r) => setTimeout(r, 15));
  }
  return times.sort((x, y) => x - y);
}

function flood(url, address) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, [path.join(__dirname, '../../tests/server/signature-flood.js'), url, String(seconds),
      String(perAddress), address], { timeout: (seconds + 30) * 1000 },
    (err, stdout, stderr) => (err ? reject(new Error(`${err.message} ${stderr}`)) : resolve(JSON.parse(stdout))));
  });
}

const at = (times, q) => times[Math.min(times.length - 1, Math.floor(times.length * q))];
const line = (name, t) => `${name}: ${t.length} round trips, p50 ${at(t, 0.5).toFixed(1)} ms, `
  + `p99 ${at(t, 0.99).toFixed(1)} ms, slowest ${t[t.length - 1].toFixed(1)} ms`;

async function main() {
  const server = await startServer([]);
  try {
    const honest = await connect(server.url, 'websocket');
    const quiet = await canary(honest, seconds * 1000);
    const floods = Array.from({ length: addresses }, (_, i) => flood(server.url, `127.0.0.${i + 2}`));
    const loud = await canary(honest, seconds * 1000);
    const results = await Promise.all(floods);
    console.log(line('quiet', quiet));
    console.log(line('flood', loud));
    for (const r of results) console.log(`flood process: ${JSON.stringify(r)}`);
    honest.close();
    const ratio = at(loud, 0.99) / at(quiet, 0.99);
    console.log(`p99 under the flood: ${ratio.toFixed(1)} times the quiet one`);
    process.exitCode = ratio <= 4 ? 0 : 1;
  } finally {
    server.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
