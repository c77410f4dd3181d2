'use strict';
// The receiving renderer's memory for one large file, this page against another copy of the
// page (an earlier commit's src/, say), alternating in one run so both meet the same load:
//   scripts/in-netns.sh node bench/transfer/receiver-memory.js --other-page DIR [--mib 512] [--rounds 2]
// Each round a receiver with its profile on disk, as the desktop host keeps it, joins the
// sender's room and takes the file. Prints per round: the time, the peak resident memory of its
// renderers above their idle size (sampled every 250 ms from /proc), and the peak of the page's
// ArrayBuffer storage that is not yet freed (over DevTools, every 500 ms).
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer } = require('../../tests/support/server');
const { startPageServer } = require('../../tests/support/page-server');
const { launchBrowser, launchProfileOnDisk } = require('../../tests/support/browser');
const { openClient } = require('../../tests/support/client-page');
const { numberOption: option, mbps } = require('../support');
const { ownBrowsers, rendererMemoryOf } = require('./processes');

const MiB = 1024 * 1024;
const SIZE = option('--mib', 512) * MiB;
const ROUNDS = option('--rounds', 2);
const flagAt = process.argv.indexOf('--other-page');
const OTHER_PAGE = flagAt > 0 ? path.resolve(process.argv[flagAt + 1]) : null;
const WAIT = { timeout: 600000 };
const online = () => document.getElementById('status-message').textContent === 'Online.';

function writeRandomFile(file, size) {
  const fd = fs.openSync(file, 'w');
  const block = crypto.randomBytes(8 * MiB);
  for (let written = 0; written < size; written += block.length) fs.writeSync(fd, block, 0, Math.min(block.length, size - written));
  fs.closeSync(fd);
}

async function receiveOnce(sender, pageUrl, code, file, profileDir) {
  const before = ownBrowsers();
  const context = await launchProfileOnDisk(profileDir);
  const [root] = [...ownBrowsers()].filter((pid) => !before.has(pid));
  try {
    const page = await context.newPage();
    await page.goto(pageUrl);
    await page.waitForFunction(online, null, WAIT);
    await page.fill('#join-room-input', code);
    await page.click('#join-room-btn');
    await page.waitForFunction(() => moravelPage.peers.size === 1 && [...moravelPage.peers.values()]
      .every((r) => r.dataChannel && r.dataChannel.readyState === 'open'), null, WAIT);
    await new Promise((r) => setTimeout(r, 1000));
    const cdp = await context.newCDPSession(page);
    const idle = rendererMemoryOf(root);
    let peak = idle;
    let backing = 0;
    const rss = setInterval(() => { peak = Math.max(peak, rendererMemoryOf(root)); }, 250);
    const heap = setInterval(() => {
      cdp.send('Runtime.getHeapUsage').then((h) => { backing = Math.max(backing, h.backingStorageSize || 0); }, () => {});
    }, 500);
    const started = Date.now();
    try {
      await sender.page.setInputFiles('#file-input', file);
      const end = await page.waitForSelector('#chat-history [data-state="done"], #chat-history [data-state="failed"]',
        { timeout: Math.max(WAIT.timeout, SIZE / 1000) });
      if (await end.getAttribute('data-state') !== 'done') throw new Error('the file failed at the receiver');
    } finally {
      clearInterval(rss);
      clearInterval(heap);
    }
    return { ms: Date.now() - started, idle, peak, backing };
  } finally {
    await context.close();
  }
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-bench-'));
  const file = path.join(tmp, 'large.bin');
  writeRandomFile(file, SIZE);
  const server = await startServer();
  const pages = { this: await startPageServer({ serverUrl: server.url }) };
  if (OTHER_PAGE) pages.other = await startPageServer({ serverUrl: server.url, pageDir: OTHER_PAGE });
  const browser = await launchBrowser();
  const f = (x) => x.toFixed(1);
  try {
    const sender = await openClient(browser, pages.this.url);
    await sender.page.waitForFunction(online, null, WAIT);
    await sender.page.click('#create-room-btn');
    await sender.page.waitForSelector('#connected-view:not(.hidden)', WAIT);
    const code = await sender.page.textContent('#active-room-id-text');
    console.log(`file ${SIZE / MiB} MiB, Chromium ${browser.version()}, other page ${OTHER_PAGE || '(none)'}`);
    let n = 0;
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const [name, server_] of Object.entries(pages)) {
        n += 1;
        const r = await receiveOnce(sender, server_.url, code, file, path.join(tmp, `profile-${n}`));
        fs.rmSync(path.join(tmp, `profile-${n}`), { recursive: true, force: true });
        console.log(`${name.padEnd(5)} page: ${f(r.ms / 1000)} s (${f(mbps(SIZE, r.ms))} MB/s); renderers idle ${f(r.idle / MiB)} MiB, `
          + `peak +${f((r.peak - r.idle) / MiB)} MiB; ArrayBuffers not yet freed, peak ${f(r.backing / MiB)} MiB`);
      }
    }
  } finally {
    await browser.close();
    for (const p of Object.values(pages)) await p.close();
    await server.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
