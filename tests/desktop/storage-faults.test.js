'use strict';
// The real executable on storage it cannot use: a read-only profile, a full cache disk and a
// download folder that fills up. Each disk lives in a mount namespace of the process's own
// (`unshare -m`), so nothing touches the machine's real disks; the test looks into it through
// /proc/PID/root.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { hostBinary } = require('../support/paths');
const { stopProcess } = require('../support/server');
const { startDesktop, makeDataHome, XWINDOW_TOOL } = require('../support/desktop');

const delay = (ms) => new Promise((r) => setTimeout(r, ms));

/** A command prefix that runs `setup` (sh, $DIR set) in a new mount namespace, then the program. */
function inMountNamespace(dir, setup) {
  return ['unshare', '-m', 'sh', '-c', `DIR="$0"; ${setup} && shift && exec "$@"`, dir, 'run'];
}

const FULL_TMPFS = 'mount -t tmpfs -o size=1m tmpfs "$DIR" && { dd if=/dev/zero of="$DIR/fill" bs=64k 2>/dev/null; true; }';
const READ_ONLY = 'mount --bind "$DIR" "$DIR" && mount -o remount,bind,ro "$DIR"';

/** Runs the host until it exits, closing the first window it shows; resolves to what it did. */
function runUntilExit(wrapper, env, timeoutMs = 60000) {
  const [command, ...args] = [...wrapper, hostBinary];
  const child = spawn(command, args, {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, QTWEBENGINE_DISABLE_SANDBOX: '1', ...env },
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  let ended = false;
  exited.then(() => { ended = true; });
  return (async () => {
    const deadline = Date.now() + timeoutMs;
    let closedTitles = null;
    // The message box waits for the user: close it as its close button would.
    while (!ended && closedTitles === null && Date.now() < deadline) {
      try {
        closedTitles = execFileSync(XWINDOW_TOOL, [String(child.pid), 'close'], { timeout: 10000, stdio: 'pipe' })
          .toString().trim().split('\n').slice(0, -1);
      } catch { await delay(200); }
    }
    const timer = setTimeout(() => stopProcess(child), Math.max(0, deadline - Date.now()));
    const { code, signal } = await exited;
    clearTimeout(timer);
    return { code, signal, stderr, closedTitles };
  })();
}

describe('desktop host on storage it cannot use', { timeout: 240000 }, () => {
  const cases = [
    {
      name: 'a read-only profile',
      // A profile made by an earlier start, then mounted read-only.
      prepare: (home) => {
        fs.mkdirSync(path.join(home, 'data', 'com.moravel.app', 'profiles', 'default'), { recursive: true });
        return inMountNamespace(path.join(home, 'data'), READ_ONLY);
      },
      line: /^moravel: the profile folder \S+\/data\/com\.moravel\.app\/profiles\/default cannot be written \(Read-only file system\)/m,
    },
    {
      name: 'a full cache disk',
      prepare: (home) => {
        fs.mkdirSync(path.join(home, 'cache'));
        return inMountNamespace(path.join(home, 'cache'), FULL_TMPFS);
      },
      line: /^moravel: the cache folder \S+\/cache\/com\.moravel\.app\/profiles\/default cannot be written \(No space left on device\)/m,
    },
  ];
  for (const c of cases) {
    it(`${c.name}: a message box and a stderr line, then status 101`, async () => {
      const home = makeDataHome();
      try {
        const wrapper = c.prepare(home);
        const result = await runUntilExit(wrapper, {
          HOME: home,
          XDG_DATA_HOME: path.join(home, 'data'),
          XDG_CACHE_HOME: path.join(home, 'cache'),
        });
        assert.equal(result.signal, null, `ended by ${result.signal}: ${result.stderr}`);
        assert.equal(result.code, 101, result.stderr);
        assert.match(result.stderr, c.line);
        assert.deepEqual(result.closedTitles, ['Moravel'], 'the message box was shown');
      } finally {
        fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      }
    });
  }

  it('a download that meets a full disk is reported and leaves no partial file', async () => {
    const home = makeDataHome();
    const downloads = path.join(home, 'Downloads');
    fs.mkdirSync(downloads);
    const app = await startDesktop({
      dataHome: home,
      env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') },
      wrapper: inMountNamespace(downloads, 'mount -t tmpfs -o size=256k tmpfs "$DIR"'),
    });
    try {
      // The app's own page, not the blank document the view starts with.
      await app.waitFor('document.readyState === "complete" && document.getElementById("setup-view") !== null');
      await app.evaluate(`(() => {
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([new Uint8Array(4 * 1024 * 1024).fill(7)]));
        link.download = 'large.bin';
        document.body.append(link);
        link.click();
        link.remove();
      })()`);
      await app.waitFor(`window.moravelHost.invoke("plugin:window|title")
        .then((t) => t.startsWith("Moravel \\u2014 Could not save \\u201clarge.bin\\u201d"))`, { timeoutMs: 30000 });
      const seen = path.join('/proc', String(app.process.pid), 'root', downloads);
      assert.deepEqual(fs.readdirSync(seen), [], 'nothing left in the download folder');
    } finally {
      await app.stop();
      fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    }
  });
});
