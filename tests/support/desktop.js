'use strict';
// Starts the real desktop executable under the test's display and drives its page through the
// DevTools port: Qt's engine offers no browser-context management, so this speaks the protocol
// to the page target directly (Runtime.evaluate over the target's WebSocket).
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');
const { hostBinary, buildDir } = require('./paths');
const { stopProcess } = require('./server');

const PAGE_URL_PREFIX = 'moravel://app/';
// Built with the C++ tests: minimises, hides or shows a process's windows on a display without
// a window manager, as a window manager would.
const XWINDOW_TOOL = path.join(buildDir, 'tests', 'host', 'moravel-test-xwindow');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const delay = (ms) => new Promise((r) => setTimeout(r, ms));

/** A fresh folder to serve as XDG_DATA_HOME (one per profile); the caller removes it. */
function makeDataHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-profile-'));
}

async function listTargets(port) {
  const res = await fetch(`http://127.0.0.1:${port}/json`);
  return res.json();
}

/** Waits for the page target of the host's own origin. */
async function waitForPageTarget(port, child, deadline) {
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`moravel exited (${child.exitCode ?? child.signalCode}) before its page appeared`);
    }
    try {
      const page = (await listTargets(port))
        .find((t) => t.type === 'page' && t.url.startsWith(PAGE_URL_PREFIX));
      if (page) return page;
    } catch { /* DevTools not up yet */ }
    if (Date.now() > deadline) throw new Error('moravel page target did not appear in time');
    await delay(100);
  }
}

function connectDevTools(wsUrl) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(wsUrl, { perMessageDeflate: false });
    let nextId = 1;
    const pending = new Map();
    const listeners = new Set();
    ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      if (msg.id && pending.has(msg.id)) {
        const { resolve: ok, reject: fail } = pending.get(msg.id);
        pending.delete(msg.id);
        if (msg.error) fail(new Error(`${msg.error.message} (${msg.error.code})`));
        else ok(msg.result);
      } else if (msg.method) {
        for (const l of listeners) l(msg);
      }
    });
    ws.on('close', () => {
      for (const { reject: fail } of pending.values()) fail(new Error('DevTools connection closed'));
      pending.clear();
    });
    ws.once('error', reject);
    ws.once('open', () => {
      resolve({
        send(method, params = {}) {
          const id = nextId++;
          return new Promise((ok, fail) => {
            pending.set(id, { resolve: ok, reject: fail });
            ws.send(JSON.stringify({ id, method, params }));
          });
        },
        onEvent(listener) { listeners.add(listener); return () => listeners.delete(listener); },
        close() { ws.close(); },
      });
    });
  });
}

/**
 * Starts build/host/moravel. Options: dataHome (XDG_DATA_HOME; a temporary one that is removed
 * on stop when omitted), args (extra command-line arguments), env (extra variables),
 * wrapper (a command that execs the executable given after it, keeping its pid),
 * timeoutMs (start-up bound). Resolves to a handle with evaluate(expr), waitFor(expr), send(),
 * targets(), windowState('minimize' | 'show' | 'focus' | 'min-size'), stderr() and stop().
 */
async function startDesktop({ dataHome, args = [], env = {}, wrapper = [], timeoutMs = 45000 } = {}) {
  const ownDataHome = !dataHome;
  const home = dataHome || makeDataHome();
  const port = await freePort();
  let stderr = '';
  const [command, ...commandArgs] = [...wrapper, hostBinary, ...args];
  const child = spawn(command, commandArgs, {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      XDG_DATA_HOME: home,
      XDG_CACHE_HOME: path.join(home, '.cache'),
      // The user's configuration file would choose the server: the test's own, empty by default.
      XDG_CONFIG_HOME: path.join(home, '.config'),
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-features=WebRtcHideLocalIpsWithMdns',
      // No session bus unless the test starts its own: notifications never reach the machine's desktop.
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/moravel-test-bus',
      ...env,
    },
  });
  child.stdout.on('data', (d) => { stderr += d; });
  child.stderr.on('data', (d) => { stderr += d; });

  let devtools;
  const stop = async () => {
    if (devtools) devtools.close();
    const code = await stopProcess(child, 5000);
    if (ownDataHome) fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    return code;
  };
  try {
    const target = await waitForPageTarget(port, child, Date.now() + timeoutMs);
    devtools = await connectDevTools(target.webSocketDebuggerUrl);
  } catch (e) {
    await stop();
    throw new Error(`${e.message}\n${stderr}`, { cause: e });
  }

  /** Evaluates `expression` in the page, awaiting a promise; returns the value by value. */
  async function evaluate(expression) {
    const { result, exceptionDetails } = await devtools.send('Runtime.evaluate', {
      expression, awaitPromise: true, returnByValue: true, userGesture: true,
    });
    if (exceptionDetails) {
      const reason = exceptionDetails.exception
        ? (exceptionDetails.exception.value ?? exceptionDetails.exception.description)
        : exceptionDetails.text;
      const err = new Error(`page threw: ${typeof reason === 'string' ? reason : JSON.stringify(reason)}`);
      err.pageError = reason;
      throw err;
    }
    return result.value;
  }

  /** Polls `expression` until it is truthy; returns its value. */
  async function waitFor(expression, { timeoutMs: limit = 20000, intervalMs = 100 } = {}) {
    const deadline = Date.now() + limit;
    for (;;) {
      let value;
      try { value = await evaluate(expression); } catch { value = undefined; }
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${expression}`);
      await delay(intervalMs);
    }
  }

  return {
    port,
    process: child,
    dataHome: home,
    evaluate,
    waitFor,
    send: (method, params) => devtools.send(method, params),
    onEvent: (listener) => devtools.onEvent(listener),
    targets: () => listTargets(port),
    windowState: (action) => execFileSync(XWINDOW_TOOL, [String(child.pid), action], { timeout: 10000 }),
    stderr: () => stderr,
    stop,
  };
}

module.exports = { startDesktop, makeDataHome, freePort, PAGE_URL_PREFIX, XWINDOW_TOOL };
