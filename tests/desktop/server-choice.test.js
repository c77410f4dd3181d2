'use strict';
// The servers are chosen when the program starts: by --server and --stun, by the configuration
// file, or by the build's default, in that order. The content policy names exactly the chosen
// origin and its WebSocket twin, the page connects there and nowhere else and hands its peer
// connections the chosen STUN server, and a value that cannot be used ends the start with
// status 2 and a line that names it.
const { it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('../support/server');
const { startDesktop, makeDataHome } = require('../support/desktop');
const { hostBinary } = require('../support/paths');
const { describeWithoutRoute } = require('../support/no-route');

const ONLINE = 'document.getElementById("status-message").textContent === "Online."';

function writeConfig(dataHome, text) {
  const folder = path.join(dataHome, '.config', 'com.moravel.app');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'moravel.conf'), text);
}

/** The policy the page runs under, as directive -> sources. */
async function pagePolicy(app) {
  const text = await app.evaluate(
    'document.querySelector(\'meta[http-equiv="Content-Security-Policy"]\').content');
  return Object.fromEntries(text.split('; ').map((d) => { const [name, ...sources] = d.split(' '); return [name, sources]; }));
}

/** The STUN server the page hands its peer connections, as the host filled it in. */
const pageStun = (app) => app.evaluate('import("moravel://app/js/ice-config.js").then((m) => m.iceConfiguration().iceServers[0].urls)');

/** Tries a fetch and a WebSocket to `origin`; resolves to what the page saw. */
function tryOrigin(app, origin) {
  return app.evaluate(`(async () => {
    const blocked = [];
    const listen = (e) => blocked.push(e.violatedDirective.split(' ')[0] + ' ' + e.blockedURI);
    document.addEventListener('securitypolicyviolation', listen);
    const fetched = await fetch(${JSON.stringify(`${origin}/socket.io/?EIO=4&transport=polling`)})
      .then((r) => 'answered ' + r.status, () => 'refused');
    let socket = 'opened';
    try { new WebSocket(${JSON.stringify(`${origin.replace('http', 'ws')}/socket.io/?EIO=4&transport=websocket`)}).close(); }
    catch (e) { socket = 'refused: ' + e.name; }
    await new Promise((r) => setTimeout(r, 300));
    document.removeEventListener('securitypolicyviolation', listen);
    return { fetched, socket, blocked: blocked.sort() };
  })()`);
}

describeWithoutRoute(__filename, 'server chosen at start', { timeout: 150000 }, () => {
  let serverA;
  let serverB;
  const dataHome = makeDataHome();
  before(async () => {
    serverA = await startServer();
    serverB = await startServer();
  });
  after(async () => {
    await serverA?.stop();
    await serverB?.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  });

  it('the flags win over the file; the policy and the page use that server only', async () => {
    writeConfig(dataHome, `# chosen by the file\nserver=${serverB.url}\nstun=stun:127.0.0.2:3478\n`);
    const app = await startDesktop({ dataHome, args: ['--server', `${serverA.url}/`, '--stun', 'stun:127.0.0.3:3479'] });
    try {
      await app.waitFor(ONLINE, { timeoutMs: 30000 });
      const a = new URL(serverA.url);
      assert.deepEqual((await pagePolicy(app))['connect-src'], ["'self'", `http://${a.host}`, `ws://${a.host}`]);
      assert.equal(await app.evaluate('document.getElementById("server-text").textContent'),
        `Server: http://${a.host}`);
      const peers = await app.evaluate('window.moravelPage.socket().io.uri');
      assert.equal(peers, `http://${a.host}`);
      assert.equal(await pageStun(app), 'stun:127.0.0.3:3479');

      const other = await tryOrigin(app, serverB.url);
      assert.equal(other.fetched, 'refused');
      const b = new URL(serverB.url);
      assert.deepEqual(other.blocked.map((x) => x.replace(/\/socket\.io.*$/, '')),
        [`connect-src http://${b.host}`, `connect-src ws://${b.host}`]);
      // The chosen server itself is reachable the same way.
      assert.match((await tryOrigin(app, serverA.url)).fetched, /^answered 200$/);
    } finally {
      await app.stop();
    }
  });

  it('the configuration file chooses the server when no flag does', async () => {
    writeConfig(dataHome, `stun = stun:127.0.0.1:3478\nserver = ${serverB.url}\n`);
    const app = await startDesktop({ dataHome });
    try {
      await app.waitFor(ONLINE, { timeoutMs: 30000 });
      const b = new URL(serverB.url);
      assert.deepEqual((await pagePolicy(app))['connect-src'], ["'self'", `http://${b.host}`, `ws://${b.host}`]);
      assert.equal(await app.evaluate('document.getElementById("server-text").textContent'),
        `Server: http://${b.host}`);
      assert.equal(await pageStun(app), 'stun:127.0.0.1:3478');
      assert.equal((await tryOrigin(app, serverA.url)).fetched, 'refused');
    } finally {
      await app.stop();
    }
  });

  it('a value that cannot be used ends the start with status 2, naming it', () => {
    const run = (args, config) => {
      const home = makeDataHome();
      try {
        if (config !== undefined) writeConfig(home, config);
        return spawnSync(hostBinary, args, {
          encoding: 'utf8',
          timeout: 20000,
          env: { ...process.env, XDG_DATA_HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') },
        });
      } finally {
        fs.rmSync(home, { recursive: true, force: true });
      }
    };
    const cases = [
      [['--server', 'http://chat.example.org'], undefined, /--server 'http:\/\/chat\.example\.org': http:\/\/ is for a server on this computer only/],
      [['--server', 'wss://chat.example.org'], undefined, /--server 'wss:\/\/chat\.example\.org'/],
      [['--stun', 'stun:'], undefined, /--stun 'stun:'/],
      [[], 'server=https://chat.example.org/path\n', /moravel\.conf line 1: server 'https:\/\/chat\.example\.org\/path'/],
      [['--server', serverA.url], 'stun=turn:relay.example.org\n', /moravel\.conf line 1: stun 'turn:relay\.example\.org'/],
    ];
    for (const [args, config, message] of cases) {
      const r = run(args, config);
      assert.equal(r.status, 2, `${args.join(' ')} ${config ?? ''}: ${r.stderr}`);
      assert.match(r.stderr, message);
      assert.equal(r.stderr.trim().split('\n').length, 1, r.stderr);
    }
  });
});
