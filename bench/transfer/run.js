'use strict';
// File transfer throughput between headless Chromium pages over real WebRTC on loopback, with
// the real signalling server. Run inside the private network namespace:
//   scripts/in-netns.sh node bench/transfer/run.js [--mib 64] [--runs 3] [--large-mib 1024] [--link-mbit N]
// Prints: one member to one (MB/s, median of the runs), beside the raw data-channel ceiling
// (pipelined sends with buffered-amount flow control) measured in the same run; the chat
// latency while that transfer runs (p50, p99); one member to three at once (MB/s per member);
// then, unless --large-mib is 0, one large file received by a page in a browser of its own:
// its time and the peak memory of that browser's renderers above idle. MB is 10^6 bytes.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer } = require('../../tests/support/server');
const { startPageServer } = require('../../tests/support/page-server');
const { launchBrowser, launchProfileOnDisk } = require('../../tests/support/browser');
const { openClient } = require('../../tests/support/client-page');

const { numberOption: option, median, mbps, stampReceivedFiles } = require('../support');
const { ownBrowsers, rendererMemoryOf } = require('./processes');
const { openRawChannel, rawRoundTrip, rawRun } = require('./raw-channel');
const { shapeLink } = require('./link');
const SIZE = option('--mib', 64) * 1024 * 1024;
const RUNS = option('--runs', 3);
const LARGE = option('--large-mib', 1024) * 1024 * 1024;
const MiB = 1024 * 1024;
const WAIT = { timeout: 600000 };


// Runs in each page before its scripts.
const STAMP_RECEIVED = `document.addEventListener('DOMContentLoaded', ${stampReceivedFiles});`;

async function newMember(browser, url) {
  const member = await openClient(browser, url, { initScripts: [STAMP_RECEIVED] });
  await member.page.waitForFunction(() => document.getElementById('status-message').textContent === 'Online.', null, WAIT);
  return member;
}

async function join(member, code) {
  await member.page.fill('#join-room-input', code);
  await member.page.click('#join-room-btn');
  await member.page.waitForSelector('#connected-view:not(.hidden)', WAIT);
}

function waitForOpenPeers(page, count) {
  return page.waitForFunction((n) => moravelPage.peers.size === n && [...moravelPage.peers.values()].every((r) =>
    r.controlChannel && r.controlChannel.readyState === 'open'
    && r.dataChannel && r.dataChannel.readyState === 'open'), count, WAIT);
}

/** Sends the file from `sender` and resolves to each receiver's transfer time in ms. */
async function sendOnce(sender, receivers, file, wait = WAIT) {
  const before = await Promise.all(receivers.map((r) => r.page.evaluate(() => window.__received.length)));
  await sender.page.setInputFiles('#file-input', file);
  return Promise.all(receivers.map(async (r, i) => {
    const handle = await r.page.waitForFunction((n) => {
      const record = window.__received[n];
      return record && record.done !== null && record.done - record.announced;
    }, before[i], { ...wait, polling: 100 });
    return handle.jsonValue();
  }));
}

// Chat during a transfer: the sender's page sends a message every 100 ms with its send time;
// the receiver's page notes each one's delay when it lands in its history (one browser, one clock).
async function startChatProbe(sender, receiver) {
  await receiver.page.evaluate(() => {
    window.__chatDelays = [];
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          const match = node.nodeType === 1 && node.matches('.chat-message.received')
            && /^probe (\d+)$/.exec(node.lastChild.textContent);
          if (match) window.__chatDelays.push(Date.now() - Number(match[1]));
        }
      }
    }).observe(document.getElementById('chat-history'), { childList: true });
  });
  await sender.page.evaluate(async () => {
    const { sendText } = await import('/js/chat.js');
    window.__probe = setInterval(() => sendText(`probe ${Date.now()}`), 100);
  });
}

async function stopChatProbe(sender, receiver) {
  await sender.page.evaluate(() => clearInterval(window.__probe));
  await new Promise((r) => setTimeout(r, 1000));
  return receiver.page.evaluate(() => window.__chatDelays.slice());
}

function percentile(values, p) {
  const s = [...values].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

// One large file to a receiver alone in a browser with its profile on disk, as the desktop host
// keeps it (a profile off the record holds only about 1.3 GiB of stored files): the time, and
// its renderers' peak above idle.
async function largeFigures(sender, pageUrl, code, file, size, tmp) {
  const before = ownBrowsers();
  const context = await launchProfileOnDisk(path.join(tmp, 'receiver-profile'));
  const [root] = [...ownBrowsers()].filter((pid) => !before.has(pid));
  try {
    await context.addInitScript(STAMP_RECEIVED);
    const page = await context.newPage();
    await page.goto(pageUrl);
    await page.waitForFunction(() => document.getElementById('status-message').textContent === 'Online.', null, WAIT);
    const receiver = { page };
    await join(receiver, code);
    await waitForOpenPeers(receiver.page, 1);
    await new Promise((r) => setTimeout(r, 1000));
    const idle = rendererMemoryOf(root);
    let peak = idle;
    const sampler = setInterval(() => { peak = Math.max(peak, rendererMemoryOf(root)); }, 250);
    let ms;
    try {
      // A large file may take longer than the usual wait: allow it 1 MB/s.
      const failure = page.waitForSelector('#chat-history [data-state="failed"]', { timeout: 0 })
        .then(() => { throw new Error('the large file failed at the receiver'); });
      [ms] = await Promise.race([
        sendOnce(sender, [receiver], file, { timeout: Math.max(WAIT.timeout, size / 1000) }), failure]);
    } finally {
      clearInterval(sampler);
    }
    return { size, ms, idle, peak };
  } finally {
    await context.close();
  }
}

// The raw channel between the same two pages: its round trip and three pipelined runs.
async function rawChannelFigures(a, b, size) {
  await openRawChannel(a.page, b.page);
  const rttMs = await rawRoundTrip(a.page);
  const runsMs = [];
  for (let run = 0; run < 3; run += 1) runsMs.push(await rawRun(a.page, size));
  const chunk = await a.page.evaluate(() => Math.min(262144, window.__raw.sctp.maxMessageSize));
  return { chunk, rttMs, runsMs };
}

async function main() {
  const link = shapeLink();
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-bench-'));
  const file = path.join(tmp, 'payload.bin');
  fs.writeFileSync(file, crypto.randomBytes(SIZE));
  const server = await startServer();
  const pages = await startPageServer({ serverUrl: server.url });
  const browser = await launchBrowser();
  const f = (x) => x.toFixed(1);
  try {
    const [a, b, c, d] = await Promise.all([1, 2, 3, 4].map(() => newMember(browser, pages.url)));
    await a.page.click('#create-room-btn');
    await a.page.waitForSelector('#connected-view:not(.hidden)', WAIT);
    const code = await a.page.textContent('#active-room-id-text');
    await join(b, code);
    await waitForOpenPeers(a.page, 1);
    const limit = await a.page.evaluate(() => [...moravelPage.peers.values()][0].pc.sctp.maxMessageSize);

    const pair = [];
    for (let i = 0; i < RUNS; i += 1) pair.push((await sendOnce(a, [b], file))[0]);
    const raw = await rawChannelFigures(a, b, SIZE);
    // One more transfer with chat beside it; its own time is not counted above.
    await startChatProbe(a, b);
    const [probedMs] = await sendOnce(a, [b], file);
    const chatDelays = await stopChatProbe(a, b);

    await join(c, code);
    await join(d, code);
    await waitForOpenPeers(a.page, 3);
    const three = [[], [], []];
    for (let i = 0; i < RUNS; i += 1) {
      const times = await sendOnce(a, [b, c, d], file);
      times.forEach((ms, k) => three[k].push(ms));
    }

    const pairMbps = mbps(SIZE, median(pair));
    const rawMbps = mbps(SIZE, median(raw.runsMs));
    const threeMbps = three.map((t) => mbps(SIZE, median(t)));
    const threeSum = threeMbps.reduce((sum, x) => sum + x, 0);
    console.log(`file ${SIZE / MiB} MiB, ${RUNS} runs, Chromium ${browser.version()}, ${link}`);
    console.log(`connection's maximum message size ${limit} B`);
    console.log(`1 -> 1 Moravel transfer      : ${f(pairMbps)} MB/s (runs ${pair.map((ms) => f(mbps(SIZE, ms))).join(', ')})`);
    console.log(`raw data channel, pipelined  : ${f(rawMbps)} MB/s (runs ${raw.runsMs.map((ms) => f(mbps(SIZE, ms))).join(', ')}; ${raw.chunk} B messages, 4 MiB buffer cap)`);
    console.log(`small-message round trip     : ${raw.rttMs.toFixed(2)} ms`);
    console.log(`chat during a 1 -> 1 run     : p50 ${percentile(chatDelays, 50)} ms, p99 ${percentile(chatDelays, 99)} ms (${chatDelays.length} messages; that run ${f(mbps(SIZE, probedMs))} MB/s)`);
    console.log(`1 -> 3 at once, per member   : ${threeMbps.map(f).join(', ')} MB/s (sum ${f(threeSum)})`);
    console.log(`ratios                       : 1->1 / raw ${(pairMbps / rawMbps).toFixed(2)}, 1->3 sum / 1->1 ${(threeSum / pairMbps).toFixed(2)}`);

    if (LARGE > 0) {
      fs.rmSync(file);
      const large = path.join(tmp, 'large.bin');
      const fd = fs.openSync(large, 'w');
      const block = crypto.randomBytes(8 * MiB);
      for (let written = 0; written < LARGE; written += block.length) fs.writeSync(fd, block, 0, Math.min(block.length, LARGE - written));
      fs.closeSync(fd);
      for (const u of [b, c, d]) await u.page.click('#end-session-btn');
      const r = await largeFigures(a, pages.url, code, large, LARGE, tmp);
      console.log(`${LARGE / MiB} MiB received        : ${f(r.ms / 1000)} s (${f(mbps(LARGE, r.ms))} MB/s); receiver's renderers idle ${f(r.idle / MiB)} MiB, peak +${f((r.peak - r.idle) / MiB)} MiB`);
    }
  } finally {
    await browser.close();
    await pages.close();
    await server.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
