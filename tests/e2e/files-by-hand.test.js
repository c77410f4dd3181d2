'use strict';
// Two members in headless Chromium through the real signalling server and real WebRTC on the
// test's private network: files dropped on the room and an image pasted into the message box
// arrive byte-exact; the history stamps entries with their time, tells who joined and left,
// and follows new entries only while the reader is at its end. Removing a contact can be undone.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { browserSuite } = require('../support/browser-suite');
const {
  ACCEPT_EVERY_OFFER, WAIT, meet, saveDownload, say,
} = require('../support/room-steps');

const KiB = 1024;

const suite = browserSuite();

const { newUser } = suite;
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

/** Saves the received file entry named like `name` through its Download button; resolves to its name and digest. */
async function saveReceived(page, name) {
  const entry = await page.waitForFunction((pattern) => [...document.querySelectorAll('#chat-history .chat-message.received[id^="transfer-"]')]
    .find((e) => new RegExp(pattern).test(e.querySelector('.file-name').textContent) && e.querySelector('.act-area button')),
  name.source, { timeout: 60000 });
  const { url, ...saved } = await saveDownload(page, await entry.asElement().$('.act-area button'));
  return saved;
}

const historyNotices = (page) => page.$$eval('#chat-history .chat-notice', (all) => all.map((e) => e.textContent));

test('files by hand and the history, between two members', { timeout: 180000 }, async (t) => {
  const a = await newUser({ initScripts: [ACCEPT_EVERY_OFFER] });
  const b = await newUser({ initScripts: [ACCEPT_EVERY_OFFER] });
  await meet([a, b]);

  await t.test('a member joining leaves a line in the history of those already there', async () => {
    await a.page.waitForFunction((id) => [...document.querySelectorAll('#chat-history .chat-notice')]
      .some((e) => e.textContent === `${id} joined`), b.id, WAIT);
    assert.deepEqual(await historyNotices(b.page), [], 'the one joining is not told about those already there');
  });

  await t.test('messages and files carry their local time', async () => {
    await say(a.page, 'what time is it');
    await b.page.waitForSelector('#chat-history .chat-message.received', WAIT);
    for (const page of [a.page, b.page]) {
      const stamp = await page.$eval('#chat-history .chat-message .entry-time', (e) => ({ text: e.textContent, at: e.dateTime }));
      assert.match(stamp.text, /^\d\d:\d\d$/);
      const when = new Date(stamp.at);
      const local = `${String(when.getHours()).padStart(2, '0')}:${String(when.getMinutes()).padStart(2, '0')}`;
      assert.equal(stamp.text, local);
      assert.ok(Math.abs(Date.now() - when.getTime()) < 60000);
    }
  });

  await t.test('a file dropped on the room window is sent byte-exact, with a highlight while dragged over', async () => {
    const bytes = crypto.randomBytes(300 * KiB);
    const highlight = await a.page.evaluate(({ data, name }) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
      const target = document.getElementById('chat-history');
      const fire = (type) => target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
      const window = document.querySelector('.chat-window');
      fire('dragenter');
      const during = window.classList.contains('drop-target');
      fire('dragover');
      fire('drop');
      return { during, after: window.classList.contains('drop-target') };
    }, { data: bytes.toString('base64'), name: 'dropped notes.bin' });
    assert.deepEqual(highlight, { during: true, after: false });
    assert.deepEqual(await saveReceived(b.page, /^dropped notes\.bin$/), { name: 'dropped notes.bin', sha256: sha256(bytes) });
  });

  await t.test('an image pasted into the message box is sent byte-exact as "pasted image HH-MM-SS.png"', async () => {
    const bytes = crypto.randomBytes(120 * KiB);
    await a.page.focus('#chat-input');
    const kept = await a.page.evaluate((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'image.png', { type: 'image/png' }));
      const input = document.getElementById('chat-input');
      input.dispatchEvent(new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: transfer }));
      return input.value;
    }, bytes.toString('base64'));
    assert.equal(kept, '', 'nothing goes into the message box');
    const saved = await saveReceived(b.page, /^pasted image \d\d-\d\d-\d\d\.png$/);
    assert.match(saved.name, /^pasted image \d\d-\d\d-\d\d\.png$/);
    assert.equal(saved.sha256, sha256(bytes));
  });

  await t.test('the history follows new entries only while the reader is at its end', async () => {
    for (let i = 0; i < 30; i += 1) {
      await say(a.page, `line ${i} `.repeat(8));
    }
    const atEnd = () => {
      const h = document.getElementById('chat-history');
      return h.scrollHeight - h.scrollTop - h.clientHeight < 2;
    };
    await b.page.waitForFunction(() => document.querySelectorAll('#chat-history .chat-message.received').length >= 31, null, WAIT);
    // The history follows in the next animation frame, not at once.
    await b.page.waitForFunction(atEnd, null, WAIT);
    assert.equal(await b.page.$eval('#new-messages-marker', (e) => e.classList.contains('hidden')), true);

    await b.page.$eval('#chat-history', (h) => { h.scrollTop = 0; });
    await b.page.waitForFunction(() => document.getElementById('chat-history').scrollTop === 0);
    await say(a.page, 'while B reads older lines');
    await b.page.waitForSelector('#new-messages-marker:not(.hidden)', WAIT);
    assert.equal(await b.page.$eval('#chat-history', (h) => h.scrollTop), 0, 'the reader stays where they were');

    await b.page.click('#new-messages-marker');
    await b.page.waitForFunction(atEnd, null, WAIT);
    assert.equal(await b.page.$eval('#new-messages-marker', (e) => e.classList.contains('hidden')), true);
  });

  await t.test('a member leaving leaves a line in the history', async () => {
    await b.page.click('#end-session-btn');
    await a.page.waitForFunction((id) => [...document.querySelectorAll('#chat-history .chat-notice')]
      .some((e) => e.textContent === `${id} left`), b.id, WAIT);
  });
});

test('removing a contact offers an undo for a few seconds', { timeout: 60000 }, async () => {
  const { page } = await newUser({ friends: ['M-KEEP1', 'M-UNDO1'] });
  const contacts = () => page.$$eval('#friends-list .friend-item span', (all) => all.map((s) => s.textContent));
  const removeButton = '#friends-list .friend-item:nth-child(2) .remove';

  await page.click(removeButton);
  assert.deepEqual(await contacts(), ['M-KEEP1']);
  assert.equal((await page.textContent('#undo-bar')).replace(/\s+/g, ' ').trim(), 'Removed M-UNDO1 — Undo');
  await page.click('#undo-btn');
  assert.deepEqual(await contacts(), ['M-KEEP1', 'M-UNDO1']);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('Moravel_friends'))), ['M-KEEP1', 'M-UNDO1']);
  assert.equal(await page.$eval('#undo-bar', (e) => e.classList.contains('hidden')), true);

  await page.click(removeButton);
  await page.waitForSelector('#undo-bar:not(.hidden)', WAIT);
  await page.waitForSelector('#undo-bar.hidden', { state: 'attached', timeout: 15000 });
  assert.deepEqual(await contacts(), ['M-KEEP1']);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('Moravel_friends'))), ['M-KEEP1']);
});
