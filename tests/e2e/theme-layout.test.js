'use strict';
// The real page and style sheet in headless Chromium: computed styles and geometry.
const test = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite } = require('../support/browser-suite');
const { connect, nextEvent } = require('../server/helpers');

const WAIT = { timeout: 20000 };
const OUTSET = 'rgb(255, 255, 255) -5px -5px 15px 0px, rgb(186, 190, 204) 5px 5px 15px 0px';
const INSET = 'rgb(186, 190, 204) 2px 2px 5px 0px inset, rgb(255, 255, 255) -5px -5px 10px 0px inset';
const FOCUS_INSET = 'rgb(186, 190, 204) 1px 1px 3px 0px inset, rgb(255, 255, 255) -2px -2px 5px 0px inset';
const BG = 'rgb(235, 236, 240)';
const TEXT = 'rgb(68, 71, 90)';
const PRIMARY = 'rgb(94, 92, 230)';
const DANGER = 'rgb(255, 59, 48)';
const SUCCESS = 'rgb(52, 199, 89)';

const suite = browserSuite();
let opened = 0;

/** Opens a page; `friends` are stored first so the contact lists have rows. Each page gets an
 * identifier of its own: a fresh browser context has a fresh identity key, and the server keeps
 * an identifier for the key that first registered it. */
async function open(t, { viewport, friends = [] } = {}) {
  const userId = `M-T${String(++opened).padStart(4, '0')}`;
  const { context, page } = await suite.newUser({ viewport, friends, userId });
  t.after(() => context.close());
  return page;
}

async function enterRoom(page) {
  await page.click('#create-room-btn');
  await page.waitForSelector('#connected-view:not(.hidden)', WAIT);
  await page.waitForSelector('#member-list .member-item', WAIT);
}

function computed(page, selector, props, pseudo) {
  return page.$eval(selector, (el, [names, ps]) => {
    const style = getComputedStyle(el, ps);
    return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n)]));
  }, [props, pseudo || null]);
}

function box(page, selector) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
  });
}

test('computed styles of the theme', { timeout: 120000 }, async (t) => {
  const page = await open(t, { friends: ['M-AAAAA'] });
  await enterRoom(page);
  await page.evaluate(() => {
    document.getElementById('add-friend-box').classList.remove('hidden');
    const history = document.getElementById('chat-history');
    for (const kind of ['sent', 'received']) {
      const bubble = document.createElement('div');
      bubble.className = `chat-message ${kind}`;
      bubble.textContent = kind;
      history.appendChild(bubble);
    }
  });
  const cases = [
    // [selector, expected computed values]
    [':root', { '--bg': '#EBECF0', '--primary': '#5e5ce6', '--radius': '16px' }],
    ['body', { 'background-color': BG, color: TEXT, margin: '0px', display: 'flex', 'justify-content': 'center' }],
    ['body', { 'font-family': 'Montserrat, sans-serif' }],
    ['.app-shell', { 'max-width': '1200px', padding: '20px', display: 'flex', 'flex-direction': 'column' }],
    ['.app-header', { display: 'flex', 'justify-content': 'space-between', padding: '10px 20px', 'margin-bottom': '20px' }],
    ['.logo', { 'font-size': '24px', 'font-weight': '800', color: TEXT, 'letter-spacing': '-1px' }],
    ['.badge', { 'font-size': '10px', 'background-color': PRIMARY, color: 'rgb(255, 255, 255)', padding: '2px 6px', 'border-radius': '4px', 'vertical-align': 'middle' }],
    ['.header-status', { gap: '8px', 'font-size': '13px', 'font-weight': '500' }],
    ['#status-dot', { 'font-size': '8px', color: SUCCESS }],
    ['#connected-view', { display: 'grid', gap: '25px' }],
    ['.room-sidebar', { display: 'flex', 'flex-direction': 'column', gap: '20px' }],
    ['.room-info-card', { 'background-color': BG, 'border-radius': '16px', padding: '20px', 'box-shadow': OUTSET }],
    ['#add-friend-input', { 'box-shadow': INSET, 'border-radius': '12px', padding: '12px 18px', 'border-style': 'none', 'background-color': BG }],
    ['#chat-input', { 'box-shadow': INSET, 'border-radius': '15px', padding: '15px 20px', color: TEXT, 'font-size': '14px', 'font-family': 'Montserrat, sans-serif' }],
    ['#join-room-btn', { 'box-shadow': OUTSET, 'border-radius': '12px', padding: '12px 20px', 'font-weight': '600', cursor: 'pointer', 'transition-duration': '0.2s', 'transition-property': 'all' }],
    ['#create-room-btn', { color: PRIMARY, padding: '25px', 'font-size': '18px' }],
    ['#end-session-btn', { color: DANGER, 'margin-top': '15px' }],
    ['.room-sidebar .friends-pro', { 'margin-top': '15px', 'flex-grow': '1' }],
    ['.members-card', { 'margin-top': '15px' }],
    ['#room-add-friend-box', { 'margin-bottom': '10px' }],
    ['#room-add-friend-btn', { 'margin-top': '5px' }],
    ['#copy-my-id-btn', { width: '36px', height: '36px', 'border-radius': '50%', 'box-shadow': OUTSET }],
    ['#send-message-btn', { width: '50px', height: '50px', 'border-radius': '50%', 'font-size': '18px', 'box-shadow': OUTSET }],
    ['.chat-window', { display: 'flex', 'flex-direction': 'column' }],
    ['#chat-history', { padding: '15px', 'overflow-y': 'auto', gap: '15px', 'margin-bottom': '20px', 'border-radius': '12px', 'box-shadow': INSET }],
    ['.chat-input-row', { gap: '15px', 'padding-top': '15px', 'border-top': '1px solid rgba(0, 0, 0, 0.02)' }],
    ['.chat-message.sent', { 'background-color': PRIMARY, color: 'rgb(255, 255, 255)', 'box-shadow': 'rgba(94, 92, 230, 0.3) -4px 4px 10px 0px', 'align-self': 'flex-end', 'max-width': '70%', padding: '12px 18px', 'border-radius': '15px' }],
    ['.chat-message.received', { 'background-color': BG, 'box-shadow': OUTSET, 'align-self': 'flex-start' }],
    // The heading's margin makes the gap above the list, as when the two margins collapsed.
    ['#member-list', { 'margin-top': '0px', gap: '12px', 'max-height': '300px', 'overflow-y': 'auto', padding: '5px' }],
    ['.member-item', { 'box-shadow': OUTSET, padding: '10px 15px', 'border-radius': '12px', 'font-size': '13px', 'font-weight': '500', 'justify-content': 'space-between' }],
    ['#invite-modal', { display: 'none', position: 'fixed', 'z-index': '1000', 'background-color': 'rgba(235, 236, 240, 0.85)', 'backdrop-filter': 'blur(4px)' }],
    ['.modal-card', { width: '320px', padding: '40px', 'border-radius': '25px', 'box-shadow': OUTSET, 'text-align': 'center' }],
    ['.modal-icon', { 'font-size': '40px', color: PRIMARY, 'margin-bottom': '20px' }],
  ];
  for (const [selector, expected] of cases) {
    assert.deepEqual(await computed(page, selector, Object.keys(expected)), expected, selector);
  }
  const columns = (await computed(page, '#connected-view', ['grid-template-columns']))['grid-template-columns'];
  assert.match(columns, /^320px \d+(\.\d+)?px$/);

  await t.test('the chat input shows the lighter pressed surface while focused, and the focus ring', async () => {
    await page.focus('#chat-input');
    assert.equal((await computed(page, '#chat-input', ['box-shadow']))['box-shadow'], FOCUS_INSET);
    assert.deepEqual(await computed(page, '#chat-input', ['outline-style', 'outline-color']),
      { 'outline-style': 'solid', 'outline-color': PRIMARY });
  });

  await t.test('a .btn-pro held down shows the pressed surface, and the raised one again on release', async () => {
    const b = await box(page, '#end-session-btn');
    await page.mouse.move(b.left + b.width / 2, b.top + b.height / 2);
    await page.mouse.down();
    await page.waitForFunction((want) => getComputedStyle(document.getElementById('end-session-btn')).boxShadow === want, INSET, WAIT);
    assert.equal((await computed(page, '#send-message-btn', ['box-shadow']))['box-shadow'], OUTSET);
    // Move off before releasing, so the click that would reload the page never happens.
    await page.mouse.move(1, 1);
    await page.mouse.up();
    await page.waitForFunction((want) => getComputedStyle(document.getElementById('end-session-btn')).boxShadow === want, OUTSET, WAIT);
  });

  await t.test('.hidden wins over every other rule', async () => {
    await page.evaluate(() => document.getElementById('invite-modal').classList.add('active', 'hidden'));
    assert.equal((await computed(page, '#invite-modal', ['display'])).display, 'none');
    await page.evaluate(() => document.getElementById('invite-modal').classList.remove('hidden'));
    assert.equal((await computed(page, '#invite-modal', ['display'])).display, 'flex');
  });
});

test('frame width and columns', { timeout: 60000 }, async (t) => {
  await t.test('1600px window: the frame is 1200px wide and centred', async (tt) => {
    const page = await open(tt, { viewport: { width: 1600, height: 900 } });
    const shell = await box(page, '.app-shell');
    assert.equal(shell.width, 1200);
    assert.equal(shell.left, 200);
  });
  await t.test('900px window: the left column stays 320px and the right one shrinks', async (tt) => {
    const page = await open(tt, { viewport: { width: 900, height: 750 } });
    const shell = await box(page, '.app-shell');
    assert.equal(shell.width, 900);
    assert.equal((await box(page, '.setup-sidebar')).width, 320);
    assert.equal((await box(page, '.setup-main')).width, 900 - 40 - 320 - 25);
  });
});

test('card spacing in the two left columns', { timeout: 60000 }, async (t) => {
  const page = await open(t);
  const gaps = (selector) => page.$eval(selector, (column) => {
    const kids = [...column.children].map((k) => k.getBoundingClientRect());
    return kids.slice(1).map((k, i) => Math.round(k.top - kids[i].bottom));
  });
  assert.deepEqual(await gaps('.setup-sidebar'), [20]);
  await enterRoom(page);
  assert.deepEqual(await gaps('.room-sidebar'), [35, 35, 35]);
});

test('a long contact list scrolls inside its card', { timeout: 60000 }, async (t) => {
  const friends = Array.from({ length: 30 }, (_, i) => `M-F${String(i).padStart(4, '0')}`);
  const page = await open(t, { friends });
  const list = await page.$eval('#friends-list', (el) => ({
    height: el.getBoundingClientRect().height, scroll: el.scrollHeight, client: el.clientHeight,
  }));
  assert.equal(list.height, 300);
  assert.ok(list.scroll > list.client, `${list.scroll} > ${list.client}`);
  const card = await box(page, '.setup-sidebar .friends-pro');
  const inner = await box(page, '#friends-list');
  assert.ok(inner.bottom <= card.bottom && inner.top >= card.top, 'inside the card');
});

test('a long chat scrolls inside the history', { timeout: 60000 }, async (t) => {
  const page = await open(t, { friends: ['M-AAAAA', 'M-BBBBB'] });
  await enterRoom(page);
  await page.evaluate(() => {
    const history = document.getElementById('chat-history');
    for (let i = 0; i < 60; i += 1) {
      const bubble = document.createElement('div');
      bubble.className = `chat-message ${i % 2 ? 'received' : 'sent'}`;
      bubble.textContent = `message ${i} `.repeat(i % 3 ? 2 : 40);
      history.appendChild(bubble);
    }
  });

  await t.test('a long chat scrolls inside the history, the input row stays at the bottom', async () => {
    const history = await page.$eval('#chat-history', (el) => ({ scroll: el.scrollHeight, client: el.clientHeight }));
    assert.ok(history.scroll > history.client);
    const win = await box(page, '.chat-window');
    const row = await box(page, '.chat-input-row');
    assert.ok(Math.abs(win.bottom - 20 - row.bottom) < 1, `row bottom ${row.bottom}, window ${win.bottom}`);
    assert.ok(win.bottom <= 750, 'the chat window fits in the window');
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight), true,
      'the page itself does not scroll');
  });

  await t.test('bubbles stay within 70% of the history; own ones at the right', async () => {
    const result = await page.$eval('#chat-history', (history) => {
      const style = getComputedStyle(history);
      const h = history.getBoundingClientRect();
      const inner = { left: h.left + parseFloat(style.paddingLeft), right: h.right - parseFloat(style.paddingRight) };
      inner.width = inner.right - inner.left;
      return [...history.children].map((b) => {
        const r = b.getBoundingClientRect();
        return { sent: b.classList.contains('sent'), width: r.width, left: r.left - inner.left, right: inner.right - r.right, max: inner.width * 0.7 };
      });
    });
    for (const bubble of result) {
      assert.ok(bubble.width <= bubble.max + 0.5, `${bubble.width} <= ${bubble.max}`);
      assert.ok(Math.abs(bubble.sent ? bubble.right : bubble.left) < 1, JSON.stringify(bubble));
    }
    assert.ok(result.some((b) => b.width > b.max - 1), 'a long bubble reaches the limit');
  });
});

test('the open dialog covers the whole window and is drawn above everything', { timeout: 60000 }, async (t) => {
  const page = await open(t, { viewport: { width: 900, height: 750 } });
  await page.evaluate(() => {
    document.getElementById('invite-modal').classList.add('active');
  });
  assert.deepEqual(await box(page, '#invite-modal'), { left: 0, right: 900, top: 0, bottom: 750, width: 900, height: 750 });
  const hits = await page.evaluate(() => [[1, 1], [899, 1], [1, 749], [899, 749], [450, 375], [100, 120]]
    .map(([x, y]) => document.elementFromPoint(x, y).closest('#invite-modal') !== null));
  assert.deepEqual(hits, [true, true, true, true, true, true]);
  const card = await box(page, '.modal-card');
  assert.equal(Math.round(card.left + card.width / 2), 450);
  assert.equal(Math.round(card.top + card.height / 2), 375);
});

/** Seven more members through the real server: plain Socket.IO users who join by the code. */
async function fillRoom(t, page, count) {
  const code = await page.textContent('#active-room-id-text');
  const sockets = [];
  t.after(() => { for (const socket of sockets) socket.close(); });
  for (let i = 0; i < count; i += 1) {
    const socket = await connect(suite.server.url);
    sockets.push(socket);
    socket.emit('register-user', { userId: `M-MEM${i}0` });
    socket.emit('join-room', code);
    await nextEvent(socket, 'room-joined');
  }
  await page.waitForFunction((n) => document.querySelectorAll('#member-list .member-item').length === n,
    count + 1, WAIT);
}

/** What must hold for a screen to fit: no sideways scrolling, no page scrolling, `visible` in view. */
async function assertFits(page, visible) {
  const [width, height] = await page.evaluate(() => [innerWidth, innerHeight]);
  const page1 = await page.evaluate(() => ({
    scrollWidth: document.scrollingElement.scrollWidth, scrollHeight: document.scrollingElement.scrollHeight,
  }));
  assert.deepEqual(page1, { scrollWidth: width, scrollHeight: height }, 'the page itself never scrolls');
  for (const selector of visible) {
    const b = await box(page, selector);
    assert.ok(b.height > 0 && b.top >= 0 && b.bottom <= height && b.left >= 0 && b.right <= width,
      `${selector} in view: ${JSON.stringify(b)}`);
  }
}

/** A list scrolls inside its card, which it does not leave. */
async function assertScrollsInCard(page, list, card) {
  const scroll = await page.$eval(list, (el) => ({ scroll: el.scrollHeight, client: el.clientHeight }));
  assert.ok(scroll.scroll > scroll.client, `${list} scrolls: ${JSON.stringify(scroll)}`);
  const inner = await box(page, list);
  const outer = await box(page, card);
  assert.ok(inner.top >= outer.top && inner.bottom <= outer.bottom, `${list} inside ${card}`);
}

const FRIENDS_20 = Array.from({ length: 20 }, (_, i) => `M-C${String(i).padStart(4, '0')}`);
const LONG_WORD = 'w'.repeat(300);

for (const viewport of [{ width: 900, height: 750 }, { width: 720, height: 560 }]) {
  test(`at ${viewport.width}x${viewport.height} both screens fit with 8 members, 20 contacts and a 300-character word`,
    { timeout: 90000 }, async (t) => {
      const page = await open(t, { viewport, friends: FRIENDS_20 });
      await assertFits(page, ['#join-room-btn', '#create-room-btn', '#friends-list']);
      await assertScrollsInCard(page, '#friends-list', '.setup-sidebar .friends-pro');

      await enterRoom(page);
      await fillRoom(t, page, 7);
      await page.fill('#chat-input', LONG_WORD);
      await page.click('#send-message-btn');
      await page.setInputFiles('#file-input', { name: `${'n'.repeat(186)}.bin`, mimeType: 'application/octet-stream', buffer: Buffer.from('x') });
      await page.waitForSelector('#chat-history .file-name', WAIT);

      await assertFits(page, ['#chat-input', '#send-message-btn', '#select-file-btn', '#end-session-btn']);
      await assertScrollsInCard(page, '#room-friends-list', '.room-sidebar .friends-pro');
      await assertScrollsInCard(page, '#member-list', '.members-card');
      const history = await box(page, '#chat-history');
      for (const selector of ['#chat-history .chat-message.sent', '#chat-history .file-name']) {
        const entry = await box(page, selector);
        assert.ok(entry.right <= history.right && entry.width < history.width, `${selector} wraps inside the history`);
      }
    });
}
