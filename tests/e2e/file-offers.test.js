'use strict';
// Files offered before any byte goes, through the real signalling server and real WebRTC: a
// batch accepted by one member and declined by another, an unanswered offer that holds back
// nobody, two batches to one member side by side, and a sender of the previous release whose
// file waits, unacknowledged, for the answer.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { browserSuite } = require('../support/browser-suite');
const { WAIT, meet, saveDownload, storedParts } = require('../support/room-steps');

const MiB = 1024 * 1024;
const LONG = { timeout: 240000 };

let tmp;
const suite = browserSuite({
  previousPage: true,
  before: () => { tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-offers-')); },
  after: () => { if (tmp) fs.rmSync(tmp, { recursive: true, force: true }); },
});

// Bytes each page has put on its "data" channels, so a test can tell that nothing went.
function countDataBytes() {
  window.__dataBytes = 0;
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function sendAndCount(data) {
    if (this.label === 'data') window.__dataBytes += data.byteLength || data.size || 0;
    return send.call(this, data);
  };
}
const newUser = (options = {}) => suite.newUser({ ...options, initScripts: [countDataBytes] });

function makeFile(name, size) {
  const bytes = crypto.randomBytes(size);
  const file = path.join(tmp, name);
  fs.writeFileSync(file, bytes);
  return { name, path: file, size, sha256: crypto.createHash('sha256').update(bytes).digest('hex') };
}

/** The newest offer entry of `page` (of the file `name`, if given) once it is in `state`; resolves to what it shows. */
async function offerWhen(page, state, name = null, wait = WAIT) {
  const entry = await page.waitForFunction(([s, n]) => {
    const offers = [...document.querySelectorAll('#chat-history .offer')]
      .filter((e) => n === null || [...e.querySelectorAll('.file-name')].some((f) => f.textContent === n));
    return offers.length > 0 && offers.at(-1).dataset.state === s && offers.at(-1);
  }, [state, name], wait);
  return entry.asElement().evaluate((e) => ({
    sender: e.querySelector('.transfer-sender').textContent,
    summary: e.querySelector('.offer-summary').textContent,
    total: e.querySelector('.offer-total').textContent,
    names: [...e.querySelectorAll('.offer-file .file-name')].map((n) => n.textContent),
    status: e.querySelector('.offer-status').textContent,
    buttons: !e.querySelector('.offer-buttons').classList.contains('hidden'),
  }));
}

/** Presses Accept (or Decline) on the newest offer of `page` still waiting for an answer. */
function answer(page, yes) {
  return page.evaluate((y) => [...document.querySelectorAll('#chat-history .offer[data-state="offered"]')].at(-1)
    .querySelector(y ? '.accept-file' : '.decline-file').click(), yes);
}

/** The newest entry of our file `name`, as a selector. */
async function sentEntry(page, name) {
  const id = await page.evaluate((n) => [...document.querySelectorAll('#chat-history .chat-message.sent[id^="transfer-"]')]
    .filter((e) => e.querySelector('.file-name').textContent === n).at(-1).id, name);
  return '#' + id;
}

/** Answers the newest offer of `page` by a key pressed while the entry has focus. */
async function answerByKey(page, key) {
  await page.evaluate(() => [...document.querySelectorAll('#chat-history .offer')].at(-1).focus());
  await page.keyboard.press(key);
}

/** Rows of the newest entry of `name` on side `dir`, once its state is `state`. */
async function rowsWhen(page, dir, name, state, wait = LONG) {
  const handle = await page.waitForFunction(([d, n, s]) => {
    const entries = [...document.querySelectorAll(`#chat-history .chat-message.${d}[id^="transfer-"]`)]
      .filter((e) => e.querySelector('.file-name').textContent === n);
    const entry = entries.at(-1);
    return entry && entry.dataset.state === s && [...entry.querySelectorAll('.transfer-row')]
      .map((r) => [r.dataset.state, r.querySelector('.transfer-status').textContent, r.querySelector('progress').value]);
  }, [dir, name, state], wait);
  return handle.jsonValue();
}

async function saveReceived(page, name) {
  const button = await page.waitForFunction((n) => {
    const entries = [...document.querySelectorAll('#chat-history .chat-message.received[id^="transfer-"]')]
      .filter((e) => e.querySelector('.file-name').textContent === n);
    return entries.length > 0 && entries.at(-1).querySelector('.act-area button');
  }, name, LONG);
  const { url, ...saved } = await saveDownload(page, button.asElement());
  return saved;
}

const receivedEntries = (page) => page.$$eval('#chat-history .chat-message.received[id^="transfer-"]', (all) => all.length);
const dataBytes = (page) => page.evaluate(() => window.__dataBytes);

test('files offered before they are sent', { timeout: 900000 }, async (t) => {
  let a;
  let b;
  let c;
  const batch = [makeFile('one.bin', 300 * 1024), makeFile('two.bin', 2 * MiB + 7), makeFile('three.txt', 1)];

  await t.test('three members in a room', async () => {
    [a, b, c] = await Promise.all([newUser(), newUser(), newUser()]);
    await meet([a, b, c]);
  });

  await t.test('three files are one offer; nothing goes before an answer; one accepts, one declines', async () => {
    await a.page.setInputFiles('#file-input', batch.map((f) => f.path));
    for (const u of [b, c]) {
      const offer = await offerWhen(u.page, 'offered');
      assert.equal(offer.summary, 'Offers 3 files');
      assert.deepEqual(offer.names, batch.map((f) => f.name));
      assert.equal(offer.total, '2.4 MB');
      assert.equal(offer.sender, a.id);
      assert.equal(offer.buttons, true);
    }
    // C answers first; once A shows it, A has heard from C, and still nothing went to anyone.
    await answerByKey(c.page, 'Escape');
    for (const f of batch) {
      const rows = await rowsWhen(a.page, 'sent', f.name, 'offered', WAIT);
      assert.deepEqual(rows.map(([state, text]) => [state, text]),
        [['offered', 'Offered, waiting for an answer'], ['declined', `Declined by ${c.id}`]]);
      assert.ok(rows.every(([, , percent]) => percent === 0));
    }
    assert.equal(await dataBytes(a.page), 0, 'no byte on any data channel before an answer');
    assert.equal(await storedParts(b.page), 0);
    assert.equal(await receivedEntries(b.page), 0);
    assert.equal((await offerWhen(c.page, 'declined')).buttons, false);

    await answerByKey(b.page, 'Enter');
    assert.equal((await offerWhen(b.page, 'accepted')).buttons, false);
    for (const f of batch) {
      assert.deepEqual(await saveReceived(b.page, f.name), { name: f.name, sha256: f.sha256 });
      const rows = await rowsWhen(a.page, 'sent', f.name, 'done');
      assert.deepEqual(rows.map(([state, text]) => [state, text]), [['done', `Sent to ${b.id}`], ['declined', `Declined by ${c.id}`]]);
    }
    assert.equal(await storedParts(c.page), 0);
    assert.equal(await receivedEntries(c.page), 0);
  });

  await t.test('an unanswered offer holds back no one: another member\'s batch to the same receiver goes', async () => {
    const waiting = makeFile('unanswered.bin', 1 * MiB);
    const other = makeFile('from-c.bin', 3 * MiB + 1);
    await a.page.setInputFiles('#file-input', waiting.path);
    await offerWhen(b.page, 'offered');
    await c.page.setInputFiles('#file-input', other.path);
    await b.page.waitForFunction((n) => [...document.querySelectorAll('#chat-history .offer[data-state="offered"]')]
      .some((e) => e.querySelector('.file-name').textContent === n), other.name, WAIT);
    await answer(b.page, true);
    assert.deepEqual(await saveReceived(b.page, other.name), { name: other.name, sha256: other.sha256 });
    const first = await rowsWhen(a.page, 'sent', waiting.name, 'offered', WAIT);
    assert.ok(first.every(([state]) => state === 'offered'), 'A\'s offer still waits');
    // Cancelled by its sender: the receiver's offer ends too.
    await a.page.click(`${await sentEntry(a.page, waiting.name)} .transfer-cancel`);
    assert.equal((await offerWhen(b.page, 'cancelled', waiting.name)).status, `Cancelled by ${a.id}`);
  });

  await t.test('two batches to one member run side by side', async () => {
    const large = makeFile('large.bin', 64 * MiB);
    const small = makeFile('small.bin', 512 * 1024);
    await a.page.setInputFiles('#file-input', large.path);
    await offerWhen(b.page, 'offered');
    await answer(b.page, true);
    await a.page.setInputFiles('#file-input', small.path);
    await b.page.waitForFunction(() => document.querySelectorAll('#chat-history .offer[data-state="offered"]').length === 1, null, WAIT);
    // What the large file's entry shows at the moment the small one is done.
    await b.page.evaluate(() => {
      const stateOf = (n) => [...document.querySelectorAll('#chat-history .chat-message.received[id^="transfer-"]')]
        .find((e) => e.querySelector('.file-name').textContent === n)?.dataset.state;
      new MutationObserver(() => {
        if (window.__largeWhenSmallDone === undefined && stateOf('small.bin') === 'done') window.__largeWhenSmallDone = stateOf('large.bin');
      }).observe(document.getElementById('chat-history'), { subtree: true, attributes: true, attributeFilter: ['data-state'] });
    });
    await answer(b.page, true);
    assert.deepEqual(await saveReceived(b.page, small.name), { name: small.name, sha256: small.sha256 });
    assert.equal(await b.page.evaluate(() => window.__largeWhenSmallDone), 'receiving', 'the small file did not wait for the large one');
    assert.deepEqual(await saveReceived(b.page, large.name), { name: large.name, sha256: large.sha256 });
  });

  await t.test('accepted without asking only from a verified contact, and only up to the size set', async () => {
    const [x, y, z] = await Promise.all([newUser({ userId: 'M-AUTO01' }), newUser({ friends: ['M-AUTO01'] }), newUser()]);
    await meet([x, y, z]);
    await y.page.waitForFunction(() => {
      const marks = [...document.querySelectorAll('#member-list .member-identity')];
      return marks.length === 2 && marks.every((m) => m.dataset.identity === 'verified');
    }, null, WAIT);
    // The field sits on the start screen, hidden while in a room: set it as its change event would.
    await y.page.evaluate(() => {
      const input = document.getElementById('auto-accept-input');
      input.value = '2';
      input.dispatchEvent(new Event('change'));
    });
    const small = makeFile('auto-small.bin', 1 * MiB);
    const large = makeFile('auto-large.bin', 2 * MiB + 1);
    await x.page.setInputFiles('#file-input', small.path);
    assert.deepEqual(await saveReceived(y.page, small.name), { name: small.name, sha256: small.sha256 });
    assert.equal(await y.page.$$eval('#chat-history .offer', (all) => all.length), 0, 'no offer was shown');
    await x.page.setInputFiles('#file-input', large.path);
    assert.deepEqual((await offerWhen(y.page, 'offered', large.name)).names, [large.name]);
    await z.page.setInputFiles('#file-input', small.path);
    assert.equal((await offerWhen(y.page, 'offered', small.name)).sender.startsWith(z.id), true, 'not a contact: asked');
  });

  await t.test('a sender of the previous release: its file waits, unacknowledged, for Accept; Decline stores nothing', async () => {
    const [current, previous] = await Promise.all([newUser(), suite.newUser({ pageUrl: suite.previousPages.url })]);
    await meet([current, previous]);
    const first = makeFile('old-first.bin', 5 * MiB + 3);
    const declined = makeFile('old-declined.bin', 4 * MiB);
    const last = makeFile('old-last.bin', 2 * MiB + 9);
    // The bar of the previous page's entry of `name`: { value, hidden }, or null before there is one.
    const previousBar = (name) => previous.page.evaluate((n) => {
      const entry = [...document.querySelectorAll('#chat-history .chat-message.sent')]
        .find((e) => e.querySelector('.file-name').textContent === n);
      const bar = entry && entry.querySelector('progress');
      return bar ? { value: bar.value, hidden: bar.classList.contains('hidden') } : null;
    }, name);
    const barWhen = (name, test) => previous.page.waitForFunction(([n, t]) => {
      const entry = [...document.querySelectorAll('#chat-history .chat-message.sent')]
        .find((e) => e.querySelector('.file-name').textContent === n);
      const bar = entry && entry.querySelector('progress');
      return Boolean(bar) && (t === 'moved' ? bar.value > 0 : bar.classList.contains('hidden'));
    }, [name, test], LONG);

    await previous.page.setInputFiles('#file-input', first.path);
    const offer = await offerWhen(current.page, 'offered');
    assert.deepEqual([offer.summary, offer.names], ['Offers a file', [first.name]]);
    // Its first chunk has come (and is held); the sender waits for its acknowledgement.
    await barWhen(first.name, 'moved');
    assert.ok((await previousBar(first.name)).value <= 2, 'no more than the first chunk went');
    assert.equal(await storedParts(current.page), 0);
    assert.equal(await receivedEntries(current.page), 0);
    await answer(current.page, true);
    assert.deepEqual(await saveReceived(current.page, first.name), { name: first.name, sha256: first.sha256 });
    const partsAfterFirst = await storedParts(current.page);

    await previous.page.setInputFiles('#file-input', declined.path);
    await offerWhen(current.page, 'offered');
    await answer(current.page, false);
    await offerWhen(current.page, 'declined');
    // It cannot be told to stop: the rest comes and is dropped, and its next file is intact.
    await barWhen(declined.name, 'hidden');
    assert.equal(await storedParts(current.page), partsAfterFirst, 'nothing of the declined file is stored');
    await previous.page.setInputFiles('#file-input', last.path);
    await offerWhen(current.page, 'offered');
    await answer(current.page, true);
    assert.deepEqual(await saveReceived(current.page, last.name), { name: last.name, sha256: last.sha256 });
    const names = await current.page.$$eval('#chat-history .chat-message.received[id^="transfer-"] .file-name', (all) => all.map((e) => e.textContent));
    assert.deepEqual(names, [first.name, last.name], 'the declined file has no entry');
  });
});
