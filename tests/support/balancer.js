'use strict';
// Starts Debian's HAProxy with the shipped configuration (deploy/haproxy.cfg) in front of
// signalling instances, on a free loopback port; reads its per-server counters.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { freePort } = require('./coturn');

const CONFIG = path.join(__dirname, '..', '..', 'deploy', 'haproxy.cfg');
const running = new Set();
process.on('exit', () => { for (const child of running) child.kill('SIGKILL'); });

function ask(socketPath, command) {
  return new Promise((resolve, reject) => {
    let out = '';
    const socket = net.createConnection(socketPath, () => socket.end(`${command}\n`));
    socket.on('data', (d) => { out += d; });
    socket.on('end', () => resolve(out));
    socket.on('error', reject);
  });
}

function listens(port) {
  return new Promise((resolve) => {
    const socket = net.createConnection(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

/**
 * Starts HAProxy for the instances' ports (three, as the configuration names). Resolves to
 * { url, sessionsPerServer(), serversUp(), stop() }.
 */
async function startBalancer(instancePorts, { timeoutMs = 10000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-haproxy-'));
  const port = await freePort('127.0.0.1');
  const stats = path.join(dir, 'stats.sock');
  const env = {
    ...process.env,
    MORAVEL_BALANCER_BIND: `127.0.0.1:${port}`,
    MORAVEL_BALANCER_STATS: stats,
    MORAVEL_BALANCER_MAXCONN: '1000',
  };
  instancePorts.forEach((p, i) => { env[`MORAVEL_SIGNAL_${i + 1}`] = `127.0.0.1:${p}`; });
  const child = spawn('haproxy', ['-db', '-f', CONFIG], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  exited.then(() => running.delete(child));
  const deadline = Date.now() + timeoutMs;
  while (!(await listens(port))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`haproxy did not start: ${log}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const statRows = async () => {
    const csv = await ask(stats, 'show stat');
    const [header, ...rows] = csv.replace(/^# /, '').trim().split('\n');
    const names = header.split(',');
    return rows.map((r) => Object.fromEntries(r.split(',').map((v, i) => [names[i], v])))
      .filter((r) => r.pxname === 'moravel_signal' && r.svname.startsWith('signal'));
  };
  return {
    url: `http://127.0.0.1:${port}`,
    log: () => log,
    /** Sessions each instance was given so far, by server name. */
    sessionsPerServer: async () => Object.fromEntries((await statRows()).map((r) => [r.svname, Number(r.stot)])),
    /** Server names the balancer holds to be up. */
    serversUp: async () => (await statRows()).filter((r) => r.status === 'UP').map((r) => r.svname),
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await exited;
      clearTimeout(timer);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startBalancer };
