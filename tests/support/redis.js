'use strict';
// Starts Debian's redis-server on a free loopback port with its data in a folder of its own, as
// a cluster of signalling instances uses it; stops and restarts it on the same port and data.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { freePort, startDaemon } = require('./daemon');

function spawnRedis(port, dir, timeoutMs) {
  // The append-only file keeps the identity bindings across a restart, as in deployment.
  const redis = startDaemon('redis-server', ['--port', String(port), '--bind', '127.0.0.1', '--dir', dir,
    '--save', '', '--appendonly', 'yes', '--daemonize', 'no']);
  const { child, exited, log } = redis;
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`redis-server did not start: ${log()}`)), timeoutMs);
    const onData = () => {
      if (/Ready to accept connections/.test(log())) { clearTimeout(timer); resolve(); }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    exited.then((code) => { clearTimeout(timer); reject(new Error(`redis-server exited with ${code}: ${log()}`)); });
  });
  return { child, ready, stop: redis.stop };
}

/** Resolves to { url, port, stop(), restart() } once redis-server accepts connections. */
async function startRedis({ timeoutMs = 10000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-redis-'));
  const port = await freePort('127.0.0.1');
  let current = spawnRedis(port, dir, timeoutMs);
  await current.ready;
  const halt = async () => {
    // A paused redis-server must run again to end on SIGTERM.
    current.child.kill('SIGCONT');
    await current.stop();
  };
  return {
    url: `redis://127.0.0.1:${port}`,
    port,
    /** The running redis-server's process id. */
    pid: () => current.child.pid,
    /**
     * Stops redis-server, waits `downMs` and then for `whileDown()`, and starts it again on the
     * same port and data.
     */
    restart: async (downMs = 0, whileDown = async () => {}) => {
      await halt();
      await new Promise((r) => setTimeout(r, downMs));
      await whileDown();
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
