'use strict';
// One member to one, this page against another copy of the page (an earlier commit's src/),
// alternating in one run, each beside the raw pipelined channel between the same two pages:
//   scripts/in-netns.sh node bench/transfer/compare.js --other-page DIR [--mib 64] [--rounds 4] [--profile] [--two-browsers]
//     [--link-mbit N]
// Each copy has its own pair of members (both running that copy) in a room of its own, warmed by
// one transfer and one raw run. Each round then takes, for each copy in turn, one raw run and one
// transfer. Printed per copy: the median of transfer / raw over the rounds, the main-thread time
// (DevTools Performance.getMetrics, TaskDuration) of the sending and the receiving page per MiB
// for the transfer and for the raw run, and, with --profile, where the main thread spends it
// (DevTools CPU profiles of one more transfer and raw run, by function, self time per MiB).
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer } = require('../../tests/support/server');
const { startPageServer } = require('../../tests/support/page-server');
const { launchBrowser } = require('../../tests/support/browser');
const { openClient } = require('../../tests/support/client-page');
const { numberOption: option, median, mbps, stampReceivedFiles } = require('../support');
const { openRawChannel, rawRun } = require('./raw-channel');
const { withCpu, totalOf } = require('./cpu');
const { shapeLink } = require('./link');

const MiB = 1024 * 1024;
const SIZE = option('--mib', 64) * MiB;
const ROUNDS = option('--rounds', 4);
const PROFILE = process.argv.includes('--profile');
// Each receiver in a browser of its own, as on two machines, rather than beside its sender.
const TWO_BROWSERS = process.argv.includes('--two-browsers');
const flagAt = process.argv.indexOf('--other-page');
const OTHER_PAGE = flagAt > 0 ? path.resolve(process.argv[flagAt + 1]) : null;
const WAIT = { timeout: 600000 };
const STAMP_RECEIVED = `document.addEventListener('DOMContentLoaded', ${stampReceivedFiles});`;
const online = () => document.getElementById('status-message').textContent === 'Online.';

async function newMember(browser, url) {
  const member = await openClient(browser, url, { initScripts: [STAMP_RECEIVED] });
  await member.page.waitForFunction(online, null, WAIT);
  member.cdp = await member.context.newCDPSession(member.page);
  await member.cdp.send('Performance.enable');
  return member;
}

// A sender and a receiver running the page at `url`, connected in a room of their own, with a
// raw channel beside their peer connection.
async function newPair(browser, url, receiverBrowser = browser) {
  const [sender, receiver] = [await newMember(browser, url), await newMember(receiverBrowser, url)];
  await sender.page.click('#create-room-btn');
  await sender.page.waitForSelector('#connected-view:not(.hidden)', WAIT);
  const code = await sender.page.textContent('#active-room-id-text');
  await receiver.page.fill('#join-room-input', code);
  await receiver.page.click('#join-room-btn');
  await sender.page.waitForFunction(() => moravelPage.peers.size === 1 && [...moravelPage.peers.values()].every((r) =>
    r.controlChannel && r.controlChannel.readyState === 'open' && r.dataChannel && r.dataChannel.readyState === 'open'), null, WAIT);
  await openRawChannel(sender.page, receiver.page);
  return { sender, receiver };
}

async function mainThreadSeconds(member) {
  const { metrics } = await member.cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}

// Runs `work` and resolves to { ms, senderMs, receiverMs }: its result and each page's
// main-thread time meanwhile.
async function withMainThread(pair, work) {
  const before = await Promise.all([pair.sender, pair.receiver].map(mainThreadSeconds));
  const ms = await work();
  const after = await Promise.all([pair.sender, pair.receiver].map(mainThreadSeconds));
  return { ms, senderMs: (after[0] - before[0]) * 1000, receiverMs: (after[1] - before[1]) * 1000 };
}

// The file from the sender until the receiver offers "Download", by the receiver's clock.
async function transferOnce({ sender, receiver }, file) {
  const n = await receiver.page.evaluate(() => window.__received.length);
  await sender.page.setInputFiles('#file-input', file);
  const handle = await receiver.page.waitForFunction((i) => {
    const record = window.__received[i];
    return record && record.done !== null && record.done - record.announced;
  }, n, { ...WAIT, polling: 100 });
  return handle.jsonValue();
}

// Self time per function, in ms, from a DevTools CPU profile.
function selfTimes(profile) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const times = new Map();
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const name = `${functionName || '(anonymous)'} ${url ? `${url.replace(/^.*\//, '')}:${lineNumber + 1}` : ''}`.trim();
    times.set(name, (times.get(name) || 0) + (profile.timeDeltas[i] || 0) / 1000);
  });
  return times;
}

async function profiled(pair, work) {
  const members = [pair.sender, pair.receiver];
  for (const m of members) {
    await m.cdp.send('Profiler.enable');
    await m.cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await m.cdp.send('Profiler.start');
  }
  await work();
  return Promise.all(members.map(async (m) => selfTimes((await m.cdp.send('Profiler.stop')).profile)));
}

function printProfile(label, times) {
  const busy = [...times].filter(([name]) => name !== '(idle)');
  const total = busy.reduce((sum, [, ms]) => sum + ms, 0);
  console.log(`  ${label}: ${(total / (SIZE / MiB)).toFixed(2)} ms/MiB sampled outside idle`);
  for (const [name, ms] of busy.sort((x, y) => y[1] - x[1]).slice(0, 10)) {
    console.log(`    ${(ms / (SIZE / MiB)).toFixed(3).padStart(7)} ms/MiB  ${name}`);
  }
}

// CPU per MiB by browser thread, medians over the rounds, for the transfer beside the raw run.
function printThreads(name, rows, perMiB) {
  const keys = new Set(rows.flatMap((r) => [...r.movedCpu.keys(), ...r.rawCpu.keys()]));
  const m = (pick) => perMiB(median(rows.map(pick)));
  const lines = [...keys].map((key) => [key, m((r) => r.movedCpu.get(key) || 0), m((r) => r.rawCpu.get(key) || 0)])
    .filter(([, t, r]) => t >= 0.5 || r >= 0.5).sort((x, y) => y[1] - x[1]);
  console.log(`${name} page, CPU ms/MiB by thread (udp lines: datagrams per MiB), medians (transfer, raw): all ${m((r) => totalOf(r.movedCpu)).toFixed(1)}, ${m((r) => totalOf(r.rawCpu)).toFixed(1)}`);
  for (const [key, t, r] of lines) console.log(`  ${t.toFixed(1).padStart(6)} ${r.toFixed(1).padStart(6)}  ${key}`);
}

async function main() {
  const link = shapeLink();
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-bench-'));
  const file = path.join(tmp, 'payload.bin');
  fs.writeFileSync(file, crypto.randomBytes(SIZE));
  const server = await startServer();
  const servers = { this: await startPageServer({ serverUrl: server.url }) };
  if (OTHER_PAGE) servers.other = await startPageServer({ serverUrl: server.url, pageDir: OTHER_PAGE });
  const browser = await launchBrowser();
  const receiverBrowser = TWO_BROWSERS ? await launchBrowser() : browser;
  const f = (x, d = 2) => x.toFixed(d);
  const perMiB = (ms) => ms / (SIZE / MiB);
  try {
    const pairs = {};
    for (const [name, s] of Object.entries(servers)) {
      pairs[name] = await newPair(browser, s.url, receiverBrowser);
      await transferOnce(pairs[name], file);
      await rawRun(pairs[name].sender.page, SIZE);
    }
    console.log(`file ${SIZE / MiB} MiB, ${ROUNDS} rounds, Chromium ${browser.version()}, other page ${OTHER_PAGE || '(none)'}`
      + `, ${TWO_BROWSERS ? 'receivers in a browser of their own' : 'one browser'}, ${link}`);
    const results = Object.fromEntries(Object.keys(pairs).map((name) => [name, []]));
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const [name, pair] of Object.entries(pairs)) {
        const [raw, rawCpu] = await withCpu(() => withMainThread(pair, () => rawRun(pair.sender.page, SIZE)));
        const [moved, movedCpu] = await withCpu(() => withMainThread(pair, () => transferOnce(pair, file)));
        results[name].push({ raw, moved, ratio: raw.ms / moved.ms, rawCpu, movedCpu });
        console.log(`${name.padEnd(5)} round ${round + 1}: transfer ${f(mbps(SIZE, moved.ms), 1)} MB/s, raw ${f(mbps(SIZE, raw.ms), 1)} MB/s, `
          + `ratio ${f(moved.ms && raw.ms / moved.ms)}; main thread ms/MiB transfer ${f(perMiB(moved.senderMs))} / ${f(perMiB(moved.receiverMs))}, `
          + `raw ${f(perMiB(raw.senderMs))} / ${f(perMiB(raw.receiverMs))} (sender / receiver); `
          + `all threads ms/MiB transfer ${f(perMiB(totalOf(movedCpu)), 1)}, raw ${f(perMiB(totalOf(rawCpu)), 1)}`);
      }
    }
    for (const [name, rows] of Object.entries(results)) {
      const m = (pick) => median(rows.map(pick));
      console.log(`${name.padEnd(5)} median: transfer / raw ${f(m((r) => r.ratio))}; main thread ms/MiB, transfer sender ${f(perMiB(m((r) => r.moved.senderMs)))}, `
        + `receiver ${f(perMiB(m((r) => r.moved.receiverMs)))}; raw sender ${f(perMiB(m((r) => r.raw.senderMs)))}, receiver ${f(perMiB(m((r) => r.raw.receiverMs)))}`);
    }
    for (const [name, rows] of Object.entries(results)) printThreads(name, rows, perMiB);
    if (PROFILE) {
      for (const [name, pair] of Object.entries(pairs)) {
        const [ts, tr] = await profiled(pair, () => transferOnce(pair, file));
        const [rs, rr] = await profiled(pair, () => rawRun(pair.sender.page, SIZE));
        console.log(`${name} page, CPU profiles:`);
        printProfile('transfer, sender', ts);
        printProfile('transfer, receiver', tr);
        printProfile('raw, sender', rs);
        printProfile('raw, receiver', rr);
      }
    }
  } finally {
    if (receiverBrowser !== browser) await receiverBrowser.close();
    await browser.close();
    for (const s of Object.values(servers)) await s.close();
    await server.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
