'use strict';
// Starts Debian's redis-server on a free loopback port with its data in a folder of its own, as
// a cluster of signalling instances uses it; stops and restarts it on the same port and data.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { freePort } = require('./coturn');

const running = new Set();
process.on('exit', () => { for (const child of running) child.kill('SIGKILL'); });

function spawnRedis(port, dir, timeoutMs) {
  // The append-only file keeps the identity bindings across a restart, as in deployment.
  const child = spawn('redis-server', ['--port', String(port), '--bind', '127.0.0.1', '--dir', dir,
    '--save', '', '--appendonly', 'yes', '--daemonize', 'no'], { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  let log = '';
  const exited = new Promise((resolve) => child.once('exit', resolve));
  exited.then(() => running.delete(child));
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`redis-server did not start: ${log}`)), timeoutMs);
    const onData = (d) => {
      log += d;
      if (/Ready to accept connections/.test(log)) { clearTimeout(timer); resolve(); }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    exited.then((code) => { clearTimeout(timer); reject(new Error(`redis-server exited with ${code}: ${log}`)); });
  });
  return { child, exited, ready };
}

/** Resolves to { url, port, stop(), restart() } once redis-server accepts connections. */
async function startRedis({ timeoutMs = 10000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-redis-'));
  const port = await freePort('127.0.0.1');
  let current = spawnRedis(port, dir, timeoutMs);
  await current.ready;
  const halt = async () => {
    const { child, exited } = current;
    child.kill('SIGCONT');
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    await exited;
    clearTimeout(timer);
  };
  return {
    url: `redis://127.0.0.1:${port}`,
    port,
    /** The running redis-server's process id. */
    pid: () => current.child.pid,
    /** Stops redis-server, waits `downMs`, and starts it again on the same port and data. */
    restart: async (downMs = 0) => {
      await halt();
      await new Promise((r) => setTimeout(r, downMs));
      current = spawnRedis(port, dir, timeoutMs);
      await current.ready;
    },
    /** Freezes redis-server (SIGSTOP): connections stay open, nothing is answered. */
    pause: () => current.child.kill('SIGSTOP'),
    resume: () => current.child.kill('SIGCONT'),
    stop: async () => {
      await halt();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startRedis };
