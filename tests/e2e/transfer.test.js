'use strict';
// File transfer between headless Chromium pages through the real signalling server and real
// WebRTC on the test's private network: a large file byte-exact with the receiver's memory
// bounded, cancel from either side, a receiver or sender that leaves midway, a file the receiver
// has no room for or set a smaller limit than, storage that fails midway, and pages of the
// previous release on either end.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { browserSuite } = require('../support/browser-suite');
const {
  ACCEPT_EVERY_OFFER, WAIT, meet, saveDownload,
  storedParts,
} = require('../support/room-steps');

const LONG = { timeout: 300000 };
// A few MiB after another file: well within a minute, so a stuck step is named, not timed out.
const SHORT_FILE = { timeout: 60000 };
const MiB = 1024 * 1024;
// The large file: long enough that keeping it in memory would break the bound several times over.
const LARGE_MIB = Number(process.env.MORAVEL_TRANSFER_TEST_MIB) || 128;
// The receiving renderer may grow at most this much above its idle size while a file arrives.
const MEMORY_BOUND = 64 * MiB;

let tmp;
// The receiver of the large file has a browser of its own, whose renderers are measured alone.
const suite = browserSuite({
  browsers: 2,
  previousPage: true,
  before: () => { tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-transfer-')); },
  after: () => { if (tmp) fs.rmSync(tmp, { recursive: true, force: true }); },
});
const { newUser } = suite;

function makeFile(name, size) {
  const file = path.join(tmp, name);
  const hash = crypto.createHash('sha256');
  const fd = fs.openSync(file, 'w');
  for (let left = size; left > 0;) {
    const block = crypto.randomBytes(Math.min(left, 8 * MiB));
    hash.update(block);
    fs.writeSync(fd, block);
    left -= block.length;
  }
  fs.closeSync(fd);
  return { name, path: file, size, sha256: hash.digest('hex') };
}

/** The selector of the newest entry of the file `name` on side `dir`, once there is one. */
async function entryOf(page, dir, name, wait = LONG) {
  const id = await page.waitForFunction(([d, n]) => {
    const entries = [...document.querySelectorAll(`#chat-history .chat-message.${d}[id^="transfer-"]`)]
      .filter((e) => e.querySelector('.file-name').textContent === n);
    return entries.length > 0 && entries[entries.length - 1].id;
  }, [dir, name], wait);
  return '#' + await id.jsonValue();
}

/** The newest entry of `name` once its `data-state` is `state`; resolves to what it shows. */
async function entryWhen(page, dir, name, state, wait = LONG) {
  const entry = await page.waitForSelector(`${await entryOf(page, dir, name, wait)}[data-state="${state}"]`, wait);
  return entry.evaluate((e) => ({
    state: e.dataset.state,
    size: e.querySelector('.file-size').textContent,
    route: e.querySelector('.transfer-route').textContent,
    rows: [...e.querySelectorAll('.transfer-row')].map((r) => [r.dataset.state, r.querySelector('.transfer-status').textContent]),
    cancellable: !e.querySelector('.transfer-cancel').classList.contains('hidden'),
  }));
}

/** Waits until the newest entry of `name` has moved at least `percent` of its file. */
async function progressAtLeast(page, dir, name, percent) {
  const selector = await entryOf(page, dir, name);
  await page.waitForFunction(([sel, p]) => document.querySelector(`${sel} progress`).value >= p, [selector, percent], LONG);
}

async function clickCancel(page, dir, name) {
  await page.click(`${await entryOf(page, dir, name)} .transfer-cancel`);
}

/** Saves the received file through its Download button; resolves to its name and SHA-256. */
async function saveReceived(page, name, wait = LONG) {
  const button = await page.waitForSelector(`${await entryOf(page, 'received', name, wait)} .act-area button`, wait);
  const { url, ...saved } = await saveDownload(page, button, wait);
  return saved;
}

/** Empties the histories, so that the newest entry of a name is the one a step made. */
async function clearHistories(users) {
  for (const u of users) await u.page.evaluate(() => document.getElementById('chat-history').replaceChildren());
}

/** Resident memory of every renderer process of `browser`, in bytes. */
async function rendererMemory(cdp) {
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  let total = 0;
  for (const { type, id } of processInfo) {
    if (type !== 'renderer') continue;
    try {
      total += Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${id}/status`, 'utf8'))[1]) * 1024;
    } catch {
      // The process ended after it was listed.
    }
  }
  return total;
}

test('file transfer', { timeout: 1500000 }, async (t) => {
  let a;
  let b;
  const large = makeFile('large.bin', LARGE_MIB * MiB);
  const next = makeFile('next.bin', 3 * MiB + 17);

  const [, ownBrowser] = suite.browsers;

  await t.test('room with a sender and a receiver in a browser of its own', async () => {
    [a, b] = await Promise.all([newUser(), newUser({ browser: ownBrowser, initScripts: [ACCEPT_EVERY_OFFER] })]);
    await meet([a, b]);
  });

  await t.test(`${LARGE_MIB} MiB arrive byte-exact, the receiver's renderers grow by at most 64 MiB`, async () => {
    const cdp = await ownBrowser.newBrowserCDPSession();
    await b.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
    const idle = await rendererMemory(cdp);
    let peak = idle;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, await rendererMemory(cdp));
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    })();
    await a.page.setInputFiles('#file-input', large.path);
    const received = await entryWhen(b.page, 'received', large.name, 'done');
    sampling = false;
    await sampler;
    const sent = await entryWhen(a.page, 'sent', large.name, 'done');
    assert.deepEqual(sent.rows, [['done', `Sent to ${b.id}`]]);
    assert.equal(sent.route, `Me → ${b.id}`);
    assert.equal(sent.cancellable, false);
    assert.deepEqual(received.rows, [['done', 'Received']]);
    assert.equal(received.route, `${a.id} → me`);
    assert.equal(received.size, `${(Math.round(large.size / 1e5) / 10).toFixed(1)} MB`);
    t.diagnostic(`receiver renderers: idle ${(idle / MiB).toFixed(0)} MiB, peak ${(peak / MiB).toFixed(0)} MiB`);
    assert.ok(peak - idle <= MEMORY_BOUND, `grew ${((peak - idle) / MiB).toFixed(1)} MiB`);
    assert.deepEqual(await saveReceived(b.page, large.name), { name: large.name, sha256: large.sha256 });
  });

  for (const side of ['sender', 'receiver']) {
    await t.test(`the ${side} cancels: both entries end cancelled, storage is freed and the next file goes`, async () => {
      await clearHistories([a, b]);
      const partsBefore = await storedParts(b.page);
      await a.page.setInputFiles('#file-input', [large.path, next.path]);
      const waiting = await entryWhen(a.page, 'sent', next.name, 'waiting', WAIT);
      assert.deepEqual(waiting.rows, [['waiting', 'Waiting']]);
      assert.equal(waiting.cancellable, true);
      await progressAtLeast(b.page, 'received', large.name, 5);
      const [canceller, dir] = side === 'sender' ? [a, 'sent'] : [b, 'received'];
      await clickCancel(canceller.page, dir, large.name);
      const byName = side === 'sender' ? a.id : b.id;
      const senderView = await entryWhen(a.page, 'sent', large.name, 'cancelled', WAIT);
      const receiverView = await entryWhen(b.page, 'received', large.name, 'cancelled', WAIT);
      assert.deepEqual(senderView.rows, [['cancelled', side === 'sender' ? 'Cancelled by me' : `Cancelled by ${byName}`]]);
      assert.deepEqual(receiverView.rows, [['cancelled', side === 'receiver' ? 'Cancelled by me' : `Cancelled by ${byName}`]]);
      assert.deepEqual(await saveReceived(b.page, next.name, SHORT_FILE), { name: next.name, sha256: next.sha256 });
      await entryWhen(a.page, 'sent', next.name, 'done', WAIT);
      // Only the next file's parts are kept: the cancelled file's are gone.
      assert.equal(await storedParts(b.page), partsBefore + 1);
    });
  }

  await t.test('a file larger than the receiver\'s storage is refused, and no peer is credited with more than it announced', async () => {
    const result = await a.page.evaluate(async () => {
      const record = [...moravelPage.peers.values()][0];
      const answers = [];
      record.controlChannel.addEventListener('message', (event) => answers.push(JSON.parse(event.data)));
      const announce = (tid, size) => record.controlChannel.send(JSON.stringify({
        type: 'file_meta', transferId: tid, senderId: 'M-ENDLS',
        info: { name: tid + '.bin', size, type: '', transferId: tid },
      }));
      const until = (test) => new Promise((resolve) => {
        const poll = () => (test() ? resolve() : setTimeout(poll, 20));
        poll();
      });
      announce('endless', Number.MAX_SAFE_INTEGER);
      // The two channels are not ordered with each other: the chunks go once the file is known.
      await until(() => answers.some((m) => m.type === 'accept'));
      for (let i = 0; i < 8; i += 1) record.dataChannel.send(new ArrayBuffer(65536));
      await until(() => answers.some((m) => m.type === 'cancel' && m.tid === 'endless'));
      // As a sender of this release answers: how much was sent, so the receiver stops counting.
      record.controlChannel.send(JSON.stringify({ type: 'cancel', tid: 'endless', sent: 8 * 65536 }));
      return answers.filter((m) => m.tid === 'endless').map((m) => m.type);
    });
    assert.deepEqual(result.filter((type) => type !== 'ack'), ['accept', 'cancel']);
    const refused = await entryWhen(b.page, 'received', 'endless.bin', 'cancelled', WAIT);
    assert.deepEqual(refused.rows, [['cancelled', 'Refused: larger than the space left for files']]);

    await a.page.evaluate(() => {
      const record = [...moravelPage.peers.values()][0];
      record.controlChannel.send(JSON.stringify({
        type: 'file_meta', transferId: 'short', senderId: 'M-ENDLS',
        info: { name: 'short.bin', size: 100, type: '', transferId: 'short' },
      }));
      setTimeout(() => record.dataChannel.send(new ArrayBuffer(101)), 200);
    });
    const overrun = await entryWhen(b.page, 'received', 'short.bin', 'failed', WAIT);
    // The announcement claimed to come from M-ENDLS: the entry names the identity a proved instead.
    assert.deepEqual(overrun.rows, [['failed', `Failed: ${a.id} sent more than announced`]]);
    assert.equal(await b.page.$(`${await entryOf(b.page, 'received', 'short.bin')} .act-area button`), null);
  });

  await t.test('a file above the largest size the receiver set is refused on both sides; an empty field lifts the limit', async () => {
    // The field sits on the start screen, hidden while in a room: set it as its change event would.
    const setLimit = (text) => b.page.evaluate((value) => {
      const input = document.getElementById('largest-file-input');
      input.value = value;
      input.dispatchEvent(new Event('change'));
    }, text);
    await clearHistories([a, b]);
    await setLimit('2');
    await a.page.setInputFiles('#file-input', next.path);
    const refused = await entryWhen(b.page, 'received', next.name, 'cancelled', WAIT);
    assert.deepEqual(refused.rows, [['cancelled', 'Refused: larger than the largest file set to receive']]);
    const told = await entryWhen(a.page, 'sent', next.name, 'cancelled', WAIT);
    assert.deepEqual(told.rows, [['cancelled', `Cancelled by ${b.id}`]]);
    await setLimit('');
    await clearHistories([a, b]);
    await a.page.setInputFiles('#file-input', next.path);
    assert.deepEqual(await saveReceived(b.page, next.name, SHORT_FILE), { name: next.name, sha256: next.sha256 });
  });

  await t.test('storage that refuses a part fails the file at once: the sender is told and the next file goes', async () => {
    await clearHistories([a, b]);
    // As a full disk would: every part of a file after its first is refused.
    await b.page.evaluate(() => {
      const put = IDBObjectStore.prototype.put;
      window.__restorePut = () => { IDBObjectStore.prototype.put = put; };
      IDBObjectStore.prototype.put = function refusing(value, key) {
        if (Array.isArray(key) && key[1] >= 1) throw new DOMException('the disk is full', 'QuotaExceededError');
        return put.call(this, value, key);
      };
    });
    await a.page.setInputFiles('#file-input', [large.path, next.path]);
    const failed = await entryWhen(b.page, 'received', large.name, 'failed', WAIT);
    assert.deepEqual(failed.rows, [['failed', 'Failed: the file could not be stored']]);
    const told = await entryWhen(a.page, 'sent', large.name, 'cancelled', WAIT);
    assert.deepEqual(told.rows, [['cancelled', `Cancelled by ${b.id}`]]);
    // Stopped early, not after the whole file had come in to be thrown away.
    const sentPercent = await a.page.$eval(`${await entryOf(a.page, 'sent', large.name)} progress`, (bar) => bar.value);
    assert.ok(sentPercent < 100, `the sender stopped at ${sentPercent} %`);
    assert.deepEqual(await saveReceived(b.page, next.name, SHORT_FILE), { name: next.name, sha256: next.sha256 });
    await b.page.evaluate(() => window.__restorePut());
  });

  await t.test('the receiver leaves at about 30 %: the sender\'s entry ends failed', async () => {
    await clearHistories([a, b]);
    await a.page.setInputFiles('#file-input', large.path);
    await progressAtLeast(b.page, 'received', large.name, 30);
    await b.page.click('#end-session-btn');
    const view = await entryWhen(a.page, 'sent', large.name, 'failed', WAIT);
    assert.match(view.rows[0][1], new RegExp(`^Failed: (${b.id} left|connection lost)$`));
    assert.equal(view.cancellable, false);
  });

  await t.test('the sender leaves: the receiver\'s entry ends failed and its storage is gone', async () => {
    const [s, r] = await Promise.all([newUser(), newUser({ initScripts: [ACCEPT_EVERY_OFFER] })]);
    await meet([s, r]);
    await s.page.setInputFiles('#file-input', large.path);
    await progressAtLeast(r.page, 'received', large.name, 20);
    assert.ok(await storedParts(r.page) > 0, 'parts are written while the file arrives');
    await s.page.click('#end-session-btn');
    const view = await entryWhen(r.page, 'received', large.name, 'failed', WAIT);
    assert.match(view.rows[0][1], new RegExp(`^Failed: (${s.id} left|connection lost)$`));
    await r.page.waitForFunction(() => new Promise((resolve) => {
      const open = indexedDB.open('moravel-files');
      open.onsuccess = () => {
        const count = open.result.transaction('parts').objectStore('parts').count();
        count.onsuccess = () => resolve(count.result === 0);
      };
    }), null, WAIT);
  });

  await t.test('pages of the previous release: byte-exact both ways, and a cancel toward one keeps the next file intact', async () => {
    const [current, previous] = await Promise.all([
      newUser({ initScripts: [ACCEPT_EVERY_OFFER] }), newUser({ pageUrl: suite.previousPages.url }),
    ]);
    await meet([current, previous]);
    const toOld = makeFile('to-previous.bin', 20 * MiB + 3);
    const fromOld = makeFile('from-previous.bin', 9 * MiB + 5);
    await current.page.setInputFiles('#file-input', toOld.path);
    await previous.page.setInputFiles('#file-input', fromOld.path);
    assert.deepEqual(await saveReceived(previous.page, toOld.name), { name: toOld.name, sha256: toOld.sha256 });
    assert.deepEqual(await saveReceived(current.page, fromOld.name), { name: fromOld.name, sha256: fromOld.sha256 });

    // The previous page cannot be told to stop, so the rest still goes, and the next file
    // after it is credited to the right file.
    const cancelled = makeFile('cancelled.bin', 48 * MiB);
    await current.page.setInputFiles('#file-input', [cancelled.path, next.path]);
    await progressAtLeast(current.page, 'sent', cancelled.name, 1);
    await clickCancel(current.page, 'sent', cancelled.name);
    await entryWhen(current.page, 'sent', cancelled.name, 'cancelled', WAIT);
    assert.deepEqual(await saveReceived(previous.page, next.name), { name: next.name, sha256: next.sha256 });
    assert.deepEqual(await saveReceived(previous.page, cancelled.name), { name: cancelled.name, sha256: cancelled.sha256 });
  });
});
