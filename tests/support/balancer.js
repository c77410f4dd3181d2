'use strict';
// Starts Debian's HAProxy with the shipped configuration (deploy/haproxy.cfg) in front of
// signalling instances, on a free loopback port; reads its per-server counters.
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { freePort, startDaemon } = require('./daemon');

const CONFIG = path.join(__dirname, '..', '..', 'deploy', 'haproxy.cfg');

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
  const haproxy = startDaemon('haproxy', ['-db', '-f', CONFIG], { env });
  const deadline = Date.now() + timeoutMs;
  while (!(await listens(port))) {
    if (haproxy.child.exitCode !== null || Date.now() > deadline) {
      haproxy.child.kill('SIGKILL');
      throw new Error(`haproxy did not start: ${haproxy.log()}`);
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
    log: haproxy.log,
    /** Sessions each instance was given so far, by server name. */
    sessionsPerServer: async () => Object.fromEntries((await statRows()).map((r) => [r.svname, Number(r.stot)])),
    /** Server names the balancer holds to be up. */
    serversUp: async () => (await statRows()).filter((r) => r.status === 'UP').map((r) => r.svname),
    stop: async () => {
      await haproxy.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startBalancer };
