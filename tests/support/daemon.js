'use strict';
// Programs the tests start for themselves (coturn, HAProxy, redis-server): on a free loopback
// port, their output kept for error messages, and killed should the test process end first.
const { spawn } = require('node:child_process');
const net = require('node:net');

const running = new Set();
process.on('exit', () => { for (const child of running) child.kill('SIGKILL'); });

/** A port nothing listens on at `address` right now. */
function freePort(address) {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, address, () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Starts `command` and returns at once with { child, log(), exited, stop() }: `exited`
 * settles with the exit code, stop() asks it to end (SIGTERM) and kills it after 3 s.
 */
function startDaemon(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  running.add(child);
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  exited.then(() => running.delete(child));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    await exited;
    clearTimeout(timer);
  };
  return { child, log: () => log, exited, stop };
}

module.exports = { freePort, startDaemon };
