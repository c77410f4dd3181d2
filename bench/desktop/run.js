'use strict';
// Desktop figures of the real executable against the local signalling server (on the build's
// default address, so run inside a private network namespace): start-up time to "Online." and
// the memory of the host with its web-view processes, idle and in a room of three.
// Usage: scripts/in-netns.sh xvfb-run -a node bench/desktop/run.js [--runs N] [--settle-ms MS]
//        [--cdn-timeouts]
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('../../tests/support/server');
const { startDesktop, makeDataHome } = require('../../tests/support/desktop');
const { numberOption, median, delay } = require('../support');

const SERVER_PORT = 3000;
const ONLINE = 'document.getElementById("status-message").textContent === "Online."';

const RUNS = numberOption('--runs', 5);
const SETTLE_MS = numberOption('--settle-ms', 5000);
// The namespace has no way out, so the page's CDN requests (fonts) would wait for DNS time-outs
// that a machine with a network or none at all never sees; a dead proxy fails them at once.
const CDN_OFFLINE = process.argv.includes('--cdn-timeouts') ? {} : {
  QTWEBENGINE_CHROMIUM_FLAGS: '--disable-features=WebRtcHideLocalIpsWithMdns '
    + '--proxy-server=http://127.0.0.1:9 --proxy-bypass-list=127.0.0.1',
};

/** The process and all its descendants, from /proc. */
function processTree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; }
    // The command name may hold spaces and parentheses; the parent id follows the last ')'.
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const tree = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    tree.push(pid);
    queue.push(...(children.get(pid) || []));
  }
  return tree;
}

/** Resident and proportional set sizes (KiB) summed over the tree, and its process count. */
function memoryOf(rootPid) {
  let rss = 0;
  let pss = 0;
  let count = 0;
  for (const pid of processTree(rootPid)) {
    let rollup;
    try { rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'); } catch { continue; }
    rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] || 0);
    pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] || 0);
    count += 1;
  }
  return { rssMiB: rss / 1024, pssMiB: pss / 1024, processes: count };
}

async function startUser(profile, homes) {
  const home = makeDataHome();
  homes.push(home);
  const app = await startDesktop({ dataHome: home, args: ['--profile', profile],
    env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), ...CDN_OFFLINE } });
  await app.waitFor(ONLINE, { timeoutMs: 60000 });
  app.id = await app.evaluate('document.getElementById("my-user-id-text").textContent');
  return app;
}

/** Spawn to "Online." in ms, polling the status line every 10 ms. */
async function timeStart(home) {
  const started = process.hrtime.bigint();
  const app = await startDesktop({ dataHome: home, args: ['--profile', 'bench'], env: CDN_OFFLINE });
  try {
    await app.waitFor(ONLINE, { timeoutMs: 60000, intervalMs: 10 });
    return Number(process.hrtime.bigint() - started) / 1e6;
  } finally {
    await app.stop();
  }
}

async function startUpFigures(homes) {
  const fresh = [];
  for (let i = 0; i < RUNS; i += 1) {
    const home = makeDataHome();
    homes.push(home);
    fresh.push(await timeStart(home));
  }
  const kept = makeDataHome();
  homes.push(kept);
  await timeStart(kept); // creates the profile and its identifier
  const again = [];
  for (let i = 0; i < RUNS; i += 1) again.push(await timeStart(kept));
  return { fresh, again };
}

async function roomOfThree(apps) {
  const [a, ...others] = apps;
  for (const other of others) {
    await a.evaluate(`(() => {
      document.getElementById('add-friend-input').value = ${JSON.stringify(other.id)};
      document.getElementById('add-friend-btn').click();
    })()`);
  }
  await a.evaluate('document.getElementById("create-room-btn").click()');
  await a.waitFor('!document.getElementById("connected-view").classList.contains("hidden")');
  for (const other of others) {
    await a.waitFor(`[...document.querySelectorAll('#room-friends-list .friend-item')]
      .some((r) => r.firstElementChild.textContent === ${JSON.stringify(other.id)})`);
    await a.evaluate(`[...document.querySelectorAll('#room-friends-list .friend-item')]
      .find((r) => r.firstElementChild.textContent === ${JSON.stringify(other.id)})
      .querySelector('.invite').click()`);
    await other.waitFor('document.getElementById("invite-modal").classList.contains("active")');
    await other.evaluate('document.getElementById("accept-invite-btn").click()');
  }
  const meshed = `moravelPage.peers.size === 2 && [...moravelPage.peers.values()].every((r) => r.controlChannel
    && r.controlChannel.readyState === 'open' && r.dataChannel && r.dataChannel.readyState === 'open')`;
  for (const app of apps) await app.waitFor(meshed, { timeoutMs: 60000 });
}

const fmt = (x) => x.toFixed(0);

async function main() {
  const homes = [];
  const apps = [];
  const server = await startServer([], { port: SERVER_PORT });
  try {
    const { fresh, again } = await startUpFigures(homes);
    console.log(`start-up to "Online.", new profile (ms):      median ${fmt(median(fresh))}  runs ${fresh.map(fmt).join(' ')}`);
    console.log(`start-up to "Online.", existing profile (ms): median ${fmt(median(again))}  runs ${again.map(fmt).join(' ')}`);

    apps.push(await startUser('one', homes));
    await delay(SETTLE_MS);
    const idle = memoryOf(apps[0].process.pid);
    console.log(`memory idle, online:   RSS ${fmt(idle.rssMiB)} MiB, PSS ${fmt(idle.pssMiB)} MiB, ${idle.processes} processes`);

    apps.push(await startUser('two', homes), await startUser('three', homes));
    await roomOfThree(apps);
    await delay(SETTLE_MS);
    const inRoom = apps.map((app) => memoryOf(app.process.pid));
    for (const [i, m] of inRoom.entries()) {
      console.log(`memory in a room of three, member ${i + 1}: RSS ${fmt(m.rssMiB)} MiB, PSS ${fmt(m.pssMiB)} MiB, ${m.processes} processes`);
    }
  } finally {
    for (const app of apps) await app.stop();
    await server.stop();
    for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
