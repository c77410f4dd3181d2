'use strict';
// File transfer between two desktop windows, shown and then both minimised, in one run (a
// benchmark: it passes or fails nothing). Needs the build's default server address
// (http://127.0.0.1:3000), the server, the host and the C++ test helpers built; run inside the
// private network namespace under a virtual display:
//   scripts/in-netns.sh xvfb-run -a -s '-screen 0 1920x1080x24' node bench/host/minimised-transfer.js [--mib 32] [--runs 3]
// Prints MB/s (10^6 bytes per second, the receiver's own clock from announcement to completion),
// median of the runs, for shown windows and for minimised windows.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDesktop } = require('../../tests/support/desktop');
const { startServer } = require('../../tests/support/server');

const { numberOption: option, median, mbps, stampReceivedFiles } = require('../support');
const SIZE = option('--mib', 32) * 1024 * 1024;
const RUNS = option('--runs', 3);
const LONG = { timeoutMs: 600000, intervalMs: 100 };


const STAMP_RECEIVED = `(${stampReceivedFiles})()`;

const OPEN_PEER = `moravelPage.peers.size === 1 && [...moravelPage.peers.values()].every((r) =>
  r.controlChannel && r.controlChannel.readyState === 'open'
  && r.dataChannel && r.dataChannel.readyState === 'open')`;

async function member(profile) {
  const app = await startDesktop({ args: ['--profile', profile] });
  await app.waitFor(`document.getElementById('status-message').textContent === 'Online.'`, { timeoutMs: 60000 });
  await app.evaluate(STAMP_RECEIVED);
  return app;
}

async function sendOnce(sender, receiver, file) {
  const before = await receiver.evaluate('window.__received.length');
  const { result } = await sender.send('Runtime.evaluate', { expression: `document.getElementById('file-input')` });
  await sender.send('DOM.setFileInputFiles', { files: [file], objectId: result.objectId });
  return receiver.waitFor(`(() => {
    const r = window.__received[${before}];
    return r && r.done !== null && r.done - r.announced;
  })()`, LONG);
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-bench-'));
  const file = path.join(tmp, 'payload.bin');
  fs.writeFileSync(file, crypto.randomBytes(SIZE));
  const server = await startServer([], { port: 3000 });
  const apps = [];
  try {
    const a = await member('sender');
    apps.push(a);
    const b = await member('receiver');
    apps.push(b);
    await a.evaluate(`document.getElementById('create-room-btn').click()`);
    await a.waitFor(`!document.getElementById('connected-view').classList.contains('hidden')`);
    const code = await a.waitFor(`(() => { const t = document.getElementById('active-room-id-text').textContent; return t.length === 6 && t; })()`);
    await b.evaluate(`document.getElementById('join-room-input').value = ${JSON.stringify(code)};
      document.getElementById('join-room-btn').click()`);
    await a.waitFor(OPEN_PEER, LONG);
    await b.waitFor(OPEN_PEER, LONG);

    const shown = [];
    for (let i = 0; i < RUNS; i++) shown.push(await sendOnce(a, b, file));
    for (const app of apps) app.windowState('minimize');
    for (const app of apps) await app.waitFor(`document.visibilityState === 'hidden'`);
    const minimised = [];
    for (let i = 0; i < RUNS; i++) minimised.push(await sendOnce(a, b, file));
    const stillHidden = await Promise.all(apps.map((app) => app.evaluate('document.hidden')));
    for (const app of apps) app.windowState('show');

    const figure = (runs) => `${mbps(SIZE, median(runs)).toFixed(1)} MB/s (runs ${runs.map((ms) => mbps(SIZE, ms).toFixed(1)).join(', ')})`;
    console.log(`${SIZE / 1048576} MiB from one desktop window to another, median of ${RUNS}:`);
    console.log(`  windows shown      ${figure(shown)}`);
    console.log(`  windows minimised  ${figure(minimised)}   (pages hidden throughout: ${stillHidden.every(Boolean)})`);
    console.log(`  minimised / shown: ${(median(shown) / median(minimised)).toFixed(2)}`);
  } finally {
    for (const app of apps) await app.stop();
    await server.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
