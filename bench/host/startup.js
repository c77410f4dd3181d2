'use strict';
// Desktop host figures (a benchmark: it passes or fails nothing). Run under a virtual display
// inside the private network namespace:
//   scripts/in-netns.sh xvfb-run -a -s '-screen 0 1920x1080x24' node bench/host/startup.js [--runs 5]
// Prints: cold start to page loaded of build/host/moravel (median of the runs, fresh profile
// each time) beside Debian's Chromium in --app mode loading the same page from a local HTTP
// server in the same run, as a ratio (both with every outside name failing at once, as the
// namespace has no network); the host's resident memory once loaded; the executable's
// size; stored and plain bytes of the embedded files.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDesktop, freePort } = require('../../tests/support/desktop');
const { startPageServer } = require('../../tests/support/page-server');
const { hostBinary, buildDir } = require('../../tests/support/paths');

const { numberOption, median, delay } = require('../support');

const RUNS = numberOption('--runs', 5);
const CHROMIUM = process.env.MORAVEL_CHROMIUM || '/usr/bin/chromium';

// The namespace has no name server: without this both programs would spend seconds failing
// to resolve the page's font CDNs. Every name but the loopback fails at once instead.
const RESOLVER_RULES = 'MAP * ~NOTFOUND, EXCLUDE 127.0.0.1';


// The page's own record of when its load event ended, on the machine's wall clock.
const LOADED_AT = `(() => {
  const nav = performance.getEntriesByType('navigation')[0];
  return nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd : 0;
})()`;

async function hostColdStart() {
  const started = Date.now();
  const app = await startDesktop({
    env: { QTWEBENGINE_CHROMIUM_FLAGS: `--host-resolver-rules="${RESOLVER_RULES}"` },
  });
  try {
    const loadedAt = await app.waitFor(LOADED_AT, { intervalMs: 20 });
    return { ms: loadedAt - started, rss: residentKiB(app.process.pid) };
  } finally {
    await app.stop();
  }
}

async function chromiumColdStart(url) {
  const port = await freePort();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-bench-chromium-'));
  const started = Date.now();
  const child = spawn(CHROMIUM, [
    `--app=${url}`, `--remote-debugging-port=${port}`, `--user-data-dir=${profile}`,
    '--no-first-run', '--no-default-browser-check', '--no-sandbox', '--disable-gpu',
    '--window-size=900,750', `--host-resolver-rules=${RESOLVER_RULES}`, '--disable-component-update', '--disable-background-networking',
  ], { stdio: 'ignore', detached: true });
  try {
    for (const deadline = Date.now() + 60000; Date.now() < deadline; await delay(20)) {
      let targets = [];
      try { targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json(); } catch { continue; }
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith(url));
      if (!page) continue;
      const loadedAt = await evaluateOnce(page.webSocketDebuggerUrl, LOADED_AT);
      if (loadedAt) return { ms: loadedAt - started };
    }
    throw new Error('chromium page did not load');
  } finally {
    await stopGroup(child);
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

// Chromium's helper processes outlive its main process for a moment; stop the whole group
// (started detached, so its own) before removing the profile they write to.
async function stopGroup(child) {
  const alive = () => { try { process.kill(-child.pid, 0); return true; } catch { return false; } };
  try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
  for (let i = 0; i < 50 && alive(); i++) await delay(100);
  if (alive()) process.kill(-child.pid, 'SIGKILL');
  for (let i = 0; i < 50 && alive(); i++) await delay(100);
}

function evaluateOnce(wsUrl, expression) {
  const WebSocket = require('ws');
  return new Promise((resolve) => {
    const ws = new WebSocket(wsUrl);
    ws.on('open', () => ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } })));
    ws.on('message', (d) => { const m = JSON.parse(d); if (m.id === 1) { ws.close(); resolve(m.result?.result?.value || 0); } });
    ws.on('error', () => resolve(0));
  });
}

// Resident memory (KiB) of a process and of it with all its descendants.
function residentKiB(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const rss = (p) => {
    try { return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'))[1]); } catch { return 0; }
  };
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) {
    for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  }
  return { own: rss(pid), tree: tree.reduce((sum, p) => sum + rss(p), 0), processes: tree.length };
}

// Stored and plain bytes of each entry, read from the generated table.
function embeddedSizes() {
  const text = fs.readFileSync(path.join(buildDir, 'host', 'generated', 'embedded_web_files.cpp'), 'utf8');
  const stored = {};
  for (const m of text.matchAll(/const unsigned char (kData\d+)\[\] = \{([^}]*)\}/g)) {
    stored[m[1]] = m[2].split(',').filter((s) => s.trim() !== '').length;
  }
  return [...text.matchAll(/\{("[^"]*"), \{reinterpret_cast<const char\*>\((kData\d+)\), sizeof kData\d+\}, (\d+),/g)]
    .map((m) => ({ key: JSON.parse(m[1]), stored: stored[m[2]], plain: Number(m[3]) }));
}

async function main() {
  const pages = await startPageServer({ serverUrl: 'http://127.0.0.1:3000' });
  const host = [];
  const chromium = [];
  try {
    for (let i = 0; i < RUNS; i++) {
      host.push(await hostColdStart());
      chromium.push(await chromiumColdStart(`${pages.url}/index.html`));
    }
  } finally {
    await pages.close();
  }
  const hostMs = median(host.map((r) => r.ms));
  const chromiumMs = median(chromium.map((r) => r.ms));
  console.log(`cold start to page loaded, median of ${RUNS}:`);
  console.log(`  moravel            ${hostMs.toFixed(0)} ms   (runs ${host.map((r) => r.ms.toFixed(0)).join(', ')})`);
  console.log(`  chromium --app     ${chromiumMs.toFixed(0)} ms   (runs ${chromium.map((r) => r.ms.toFixed(0)).join(', ')})`);
  console.log(`  ratio moravel / chromium: ${(hostMs / chromiumMs).toFixed(2)}`);
  const rss = host[host.length - 1].rss;
  console.log(`resident memory once loaded: host process ${(rss.own / 1024).toFixed(1)} MiB; ` +
    `with its ${rss.processes - 1} engine processes ${(rss.tree / 1024).toFixed(1)} MiB`);
  const size = fs.statSync(hostBinary).size;
  const stripped = path.join(os.tmpdir(), `moravel-stripped-${process.pid}`);
  execFileSync('strip', ['-o', stripped, hostBinary]);
  console.log(`executable: ${(size / 1024).toFixed(0)} KiB as built, ${(fs.statSync(stripped).size / 1024).toFixed(0)} KiB stripped`);
  fs.rmSync(stripped, { force: true });
  const files = embeddedSizes();
  for (const f of files) console.log(`  ${f.key.padEnd(24)} stored ${String(f.stored).padStart(6)}  plain ${String(f.plain).padStart(6)}`);
  const sum = (k) => files.reduce((s, f) => s + f[k], 0);
  console.log(`embedded files: stored ${sum('stored')} bytes, plain ${sum('plain')} bytes (${(100 * sum('stored') / sum('plain')).toFixed(1)} %)`);
}

main().catch((e) => { console.error(e); process.exit(1); });
