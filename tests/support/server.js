'use strict';
// Starts the real signalling server binary on 127.0.0.1 with a free port and stops it again.
const { spawn } = require('node:child_process');
const { serverBinary } = require('./paths');

const LISTEN_LINE = /listening on (https?):\/\/(\[[^\]]+\]|[^\s:]+):(\d+)/;

// A test runner that dies mid-test must not leave servers behind.
const running = new Set();
process.on('exit', () => { for (const child of running) child.kill('SIGKILL'); });

/**
 * Starts moravel-signal. `args` are extra flags (e.g. ['--ping-interval', '300']); `launcher`
 * runs it through another program (e.g. ['prlimit', '--nofile=200:200', '--']).
 * Resolves to { url, port, process, stderr(), stop() } once the listening line is printed.
 */
function startServer(args = [], { timeoutMs = 10000, port = 0, host = '127.0.0.1', launcher = [] } = {}) {
  return new Promise((resolve, reject) => {
    const [program, ...argv] = [...launcher, serverBinary, '--host', host, '--port', String(port), ...args];
    const child = spawn(program, argv, {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    running.add(child);
    child.once('exit', () => running.delete(child));
    let out = '';
    let err = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`server did not start within ${timeoutMs} ms: ${out}${err}`));
    }, timeoutMs);
    child.stderr.on('data', (d) => { err += d; });
    child.stdout.on('data', (d) => {
      out += d;
      const m = LISTEN_LINE.exec(out);
      if (!m) return;
      clearTimeout(timer);
      const url = `${m[1]}://${m[2]}:${m[3]}`;
      resolve({
        url,
        port: Number(m[3]),
        process: child,
        stdout: () => out,
        stderr: () => err,
        stop: () => stopProcess(child),
      });
    });
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code} before listening: ${out}${err}`));
    });
  });
}

/** Sends SIGTERM, then SIGKILL after a grace period; resolves with the exit code. */
function stopProcess(child, graceMs = 3000) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      resolve(child.exitCode);
      return;
    }
    const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
    child.once('exit', (code) => { clearTimeout(timer); resolve(code); });
    child.kill('SIGTERM');
  });
}

module.exports = { startServer, stopProcess, LISTEN_LINE };
