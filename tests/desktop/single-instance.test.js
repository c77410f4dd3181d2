'use strict';
// One running instance per profile: a second start of an open profile brings the running
// window to the front and exits 0 without a window of its own, so the first keeps its identity;
// another profile starts on its own; a profile whose owner was killed opens again. The window
// title names a profile other than the default one.
const { it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('../support/server');
const { startDesktop, makeDataHome, freePort } = require('../support/desktop');
const { hostBinary } = require('../support/paths');
const { describeWithoutRoute } = require('../support/no-route');

const USER_ID = 'document.getElementById("my-user-id-text").textContent';
const READY = `document.readyState === "complete" && /^M-/.test(${USER_ID})`;

/** Starts the executable as a user would a second time; resolves with its status and output. */
async function startAgain(dataHome, args, timeoutMs = 30000) {
  const devtoolsPort = await freePort();
  return new Promise((resolve) => {
    const child = spawn(hostBinary, args, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        ...process.env,
        XDG_DATA_HOME: dataHome,
        XDG_CACHE_HOME: path.join(dataHome, '.cache'),
        XDG_CONFIG_HOME: path.join(dataHome, '.config'),
        QTWEBENGINE_DISABLE_SANDBOX: '1',
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${devtoolsPort}`,
        DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/moravel-test-bus',
      },
    });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, output }); });
  });
}

describeWithoutRoute(__filename, 'one instance per profile', { timeout: 170000 }, () => {
  let server;
  const dataHome = makeDataHome();
  before(async () => { server = await startServer([], { port: 3000 }); }); // the build's default
  after(async () => {
    await server?.stop();
    fs.rmSync(dataHome, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  });

  it('a second start shows the running window, exits 0 and leaves its identity alone', async () => {
    const first = await startDesktop({ dataHome, args: ['--profile', 'bob'] });
    try {
      await first.waitFor(READY);
      const id = await first.evaluate(USER_ID);
      assert.equal(await first.evaluate('window.moravelHost.invoke("plugin:window|title")'), 'Moravel \u2014 bob');
      first.windowState('minimize');
      await first.waitFor('document.visibilityState === "hidden"');

      const second = await startAgain(dataHome, ['--profile', 'bob']);
      assert.equal(second.code, 0, second.output);
      // Brought back from the task bar by the second start.
      await first.waitFor('document.visibilityState === "visible"', { timeoutMs: 10000 });
      assert.equal(await first.evaluate(USER_ID), id);
      assert.equal(await first.evaluate('localStorage.getItem("Moravel_user_id")'), id);
      const pages = (await first.targets()).filter((t) => t.type === 'page');
      assert.equal(pages.length, 1);
    } finally {
      await first.stop();
    }
  });

  it('another profile opens its own window beside an open one', async () => {
    const bob = await startDesktop({ dataHome, args: ['--profile', 'bob'] });
    try {
      await bob.waitFor(READY);
      const carol = await startDesktop({ dataHome, args: ['--profile', 'carol'] });
      try {
        await carol.waitFor(READY);
        assert.notEqual(await carol.evaluate(USER_ID), await bob.evaluate(USER_ID));
        assert.equal(await carol.evaluate('window.moravelHost.invoke("plugin:window|title")'), 'Moravel \u2014 carol');
      } finally {
        await carol.stop();
      }
    } finally {
      await bob.stop();
    }
  });

  it('a profile whose owner was killed opens again', async () => {
    const first = await startDesktop({ dataHome, args: ['--profile', 'dave'] });
    try {
      await first.waitFor(READY);
    } finally {
      first.process.kill('SIGKILL'); // leaves its lock file and socket behind
      await first.stop();
    }
    const again = await startDesktop({ dataHome, args: ['--profile', 'dave'] });
    try {
      await again.waitFor(READY);
      assert.equal(await again.evaluate('window.moravelHost.invoke("plugin:window|title")'), 'Moravel \u2014 dave');
    } finally {
      await again.stop();
    }
  });
});
