'use strict';
// A private D-Bus session bus (Debian's dbus-daemon) and a desktop notification service on it,
// both started by the test, so notifications from the desktop host can be seen and never reach
// the machine's own desktop.
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { buildDir } = require('./paths');
const { stopProcess } = require('./server');

// Built with the C++ tests: owns org.freedesktop.Notifications and prints what it is shown.
const LISTENER = path.join(buildDir, 'tests', 'host', 'moravel-test-notifications');

/** Resolves with the first stdout line of `child` that `accept` takes, within `timeoutMs`. */
function firstLine(child, accept, what, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${err}`)), timeoutMs);
    lines.on('line', (line) => {
      if (!accept(line)) return;
      clearTimeout(timer);
      lines.close();
      resolve(line);
    });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`${what} exited (${code}): ${err}`)); });
  });
}

/** Starts dbus-daemon with the session configuration; resolves to { address, stop() }. */
async function startSessionBus() {
  const child = spawn('dbus-daemon', ['--session', '--nofork', '--nosyslog', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  try {
    const address = await firstLine(child, (line) => line.includes('='), 'dbus-daemon');
    return { address: address.trim(), stop: () => stopProcess(child) };
  } catch (e) {
    child.kill('SIGKILL');
    throw e;
  }
}

/**
 * Starts the notification service on the bus at `address`. Resolves to { shown, waitFor(pred),
 * stop() }: `shown` holds every line it printed (notifications and withdrawals), parsed.
 */
async function startNotificationListener(address) {
  const child = spawn(LISTENER, [], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, QT_QPA_PLATFORM: 'offscreen' },
  });
  const shown = [];
  const waiters = new Set();
  try {
    await firstLine(child, (line) => line === 'ready', 'the notification listener');
  } catch (e) {
    child.kill('SIGKILL');
    throw e;
  }
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    shown.push(JSON.parse(line));
    for (const waiter of waiters) waiter();
  });
  /** Resolves with the first line that `pred` accepts, already printed or still to come. */
  function waitFor(pred, timeoutMs = 20000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const hit = shown.find(pred);
        if (!hit) return;
        clearTimeout(timer);
        waiters.delete(check);
        resolve(hit);
      };
      const timer = setTimeout(() => {
        waiters.delete(check);
        reject(new Error(`no such notification; shown: ${JSON.stringify(shown)}`));
      }, timeoutMs);
      waiters.add(check);
      check();
    });
  }
  return { shown, waitFor, stop: () => stopProcess(child) };
}

module.exports = { startSessionBus, startNotificationListener, LISTENER };
