'use strict';
// Two users on one machine, each a real `moravel` with its own profile, through the real
// signalling server (on the build's default address, 127.0.0.1:3000, inside the test's own
// network namespace) and real WebRTC: contacts, a room, chat both ways, files chosen through
// the attach button and saved by "Download" into the user's download folder, the clipboard,
// leaving, and a restart that keeps the identity.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startServer } = require('../support/server');
const { startDesktop, makeDataHome } = require('../support/desktop');

const SERVER_PORT = 3000; // the address built into the executable
const MiB = 1024 * 1024;
const LONG = { timeoutMs: 60000 };

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

/** One user: a data home that also serves as HOME, so downloads land in <home>/Downloads. */
async function startUser(profile, home = makeDataHome()) {
  const app = await startDesktop({
    dataHome: home,
    args: ['--profile', profile],
    env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') },
  });
  await app.waitFor('document.getElementById("status-message").textContent === "Online."', LONG);
  app.home = home;
  app.downloads = path.join(home, 'Downloads');
  app.id = await app.evaluate('document.getElementById("my-user-id-text").textContent');
  return app;
}

const click = (app, selector) => app.evaluate(`document.querySelector(${JSON.stringify(selector)}).click()`);

function typeInto(app, selector, text) {
  return app.evaluate(`(() => {
    const input = document.querySelector(${JSON.stringify(selector)});
    input.value = ${JSON.stringify(text)};
    input.dispatchEvent(new Event('input', { bubbles: true }));
  })()`);
}

/** Texts of the rows of a list: the identifier of each contact or member row. */
function rowTexts(app, listId) {
  return app.evaluate(`[...document.getElementById(${JSON.stringify(listId)}).children]
    .map((r) => (r.classList.contains('friend-item') || r.classList.contains('member-item') ? r.firstElementChild.textContent : r.textContent).trim())`);
}

async function waitForRows(app, listId, expected) {
  const want = JSON.stringify([...expected].sort());
  try {
    await app.waitFor(`JSON.stringify([...document.getElementById(${JSON.stringify(listId)}).children]
      .map((r) => (r.classList.contains('friend-item') || r.classList.contains('member-item') ? r.firstElementChild.textContent : r.textContent).trim())
      .sort()) === ${JSON.stringify(want)}`);
  } catch {
    assert.deepEqual([...await rowTexts(app, listId)].sort(), [...expected].sort(), `#${listId}`);
  }
}

/** [label, text] of every chat entry of one direction that holds text (not a file). */
function chatLines(app, dir) {
  return app.evaluate(`[...document.querySelectorAll('#chat-history .chat-message.${dir}:not([id^="transfer-"])')]
    .map((e) => [e.firstElementChild.textContent, e.lastElementChild.textContent])`);
}

function readClipboard() {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { timeout: 5000 }).toString();
}

/** Presses the attach button and answers the file chooser it opens with `files`. */
async function attachThroughChooser(app, files) {
  await app.send('Page.enable');
  await app.send('Page.setInterceptFileChooserDialog', { enabled: true });
  const opened = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no file chooser opened')), 10000);
    const off = app.onEvent((msg) => {
      if (msg.method !== 'Page.fileChooserOpened') return;
      clearTimeout(timer);
      off();
      resolve(msg.params);
    });
  });
  await click(app, '#select-file-btn');
  const chooser = await opened;
  await app.send('DOM.setFileInputFiles', { files, backendNodeId: chooser.backendNodeId });
  await app.send('Page.setInterceptFileChooserDialog', { enabled: false });
  return chooser;
}

/** Presses the "Download" button of the received entry named `name`; waits for the notice. */
async function pressDownload(app, name) {
  await app.evaluate(`(() => {
    const entry = [...document.querySelectorAll('#chat-history .chat-message.received[id^="transfer-"]')]
      .find((e) => e.querySelector('.file-name').textContent === ${JSON.stringify(name)});
    entry.querySelector('.act-area button').click();
  })()`);
}

describe('two users on the desktop', { timeout: 240000 }, () => {
  let server;
  let a;
  let b;
  let tmp;
  let payload;
  let notes;
  const homes = [];

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-product-'));
    payload = { name: 'payload 5MiB.bin', bytes: crypto.randomBytes(5 * MiB) };
    notes = { name: 'notes.txt', bytes: Buffer.from('second file of one choice\n') };
    for (const f of [payload, notes]) {
      f.path = path.join(tmp, f.name);
      fs.writeFileSync(f.path, f.bytes);
    }
    server = await startServer([], { port: SERVER_PORT });
    homes.push(makeDataHome(), makeDataHome());
    [a, b] = await Promise.all([startUser('alice', homes[0]), startUser('bob', homes[1])]);
  });

  after(async () => {
    for (const app of [a, b]) if (app) await app.stop();
    for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
    if (server) await server.stop();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  it('gives each profile its own identifier', () => {
    assert.match(a.id, /^M-[0-9A-Z]{5}$/);
    assert.match(b.id, /^M-[0-9A-Z]{5}$/);
    assert.notEqual(a.id, b.id);
  });

  it('step 1: A adds B as a contact and B is told', async () => {
    await click(a, '#show-add-friend');
    await typeInto(a, '#add-friend-input', b.id);
    await click(a, '#add-friend-btn');
    await waitForRows(a, 'friends-list', [b.id]);
    // B and A share no room yet: B is asked, and A becomes B's contact once B accepts.
    await b.waitFor(`document.getElementById("status-message").textContent === ${JSON.stringify(`${a.id} wants to add you`)}`);
    await click(b, '#contact-requests .accept');
    await waitForRows(b, 'friends-list', [a.id]);
  });

  it('step 2: the copy button puts A\'s identifier on the system clipboard', async () => {
    // Xvfb has no window manager to give a window the focus a user's click would give it;
    // Chromium writes to the clipboard only from a focused document.
    await a.send('Emulation.setFocusEmulationEnabled', { enabled: true });
    await click(a, '#copy-my-id-btn');
    assert.equal(await a.evaluate('document.getElementById("status-message").textContent'), 'Copied!');
    const deadline = Date.now() + 10000;
    let text = '';
    while (Date.now() < deadline) {
      try { text = readClipboard(); } catch { text = ''; }
      if (text === a.id) break;
      await new Promise((r) => setTimeout(r, 200));
    }
    assert.equal(text, a.id);
  });

  it('step 3: A starts a room, invites B, B accepts and both see each other as members', async () => {
    await click(a, '#create-room-btn');
    await a.waitFor('!document.getElementById("connected-view").classList.contains("hidden")');
    const room = await a.evaluate('document.getElementById("active-room-id-text").textContent');
    assert.equal(room.length, 6);

    await a.waitFor('!!document.querySelector("#room-friends-list .friend-item .invite")');
    await click(a, '#room-friends-list .friend-item .invite');
    await b.waitFor(`document.getElementById("invite-modal").classList.contains("active")
      && document.getElementById("inviter-id-text").textContent === ${JSON.stringify(a.id)}`);
    await click(b, '#accept-invite-btn');
    await b.waitFor('!document.getElementById("connected-view").classList.contains("hidden")');
    assert.equal(await b.evaluate('document.getElementById("active-room-id-text").textContent'), room);

    await waitForRows(a, 'member-list', [a.id, b.id]);
    await waitForRows(b, 'member-list', [a.id, b.id]);
    const channelsOpen = `moravelPage.peers.size === 1 && [...moravelPage.peers.values()].every((r) =>
      r.controlChannel && r.controlChannel.readyState === 'open' && r.dataChannel && r.dataChannel.readyState === 'open')`;
    await a.waitFor(channelsOpen, LONG);
    await b.waitFor(channelsOpen, LONG);
  });

  it('step 4: a message each way shows "Me" to its sender and the sender\'s identifier to the other', async () => {
    await typeInto(a, '#chat-input', 'hello from A');
    await click(a, '#send-message-btn');
    await typeInto(b, '#chat-input', 'hello from B');
    await click(b, '#send-message-btn');
    await b.waitFor('document.querySelectorAll("#chat-history .chat-message.received").length === 1');
    await a.waitFor('document.querySelectorAll("#chat-history .chat-message.received").length === 1');
    assert.deepEqual(await a.evaluate('document.getElementById("chat-input").value'), '');
    assert.deepEqual(await chatLines(a, 'sent'), [['Me', 'hello from A']]);
    assert.deepEqual(await chatLines(b, 'received'), [[a.id, 'hello from A']]);
    assert.deepEqual(await chatLines(b, 'sent'), [['Me', 'hello from B']]);
    assert.deepEqual(await chatLines(a, 'received'), [[b.id, 'hello from B']]);
  });

  it('step 5: A chooses two files at once through the attach button; B receives both', async () => {
    const chooser = await attachThroughChooser(a, [payload.path, notes.path]);
    assert.equal(chooser.mode, 'selectMultiple');
    // Both come as one offer, which B accepts before any byte arrives.
    await b.waitFor(`document.querySelectorAll('#chat-history .offer[data-state="offered"] .accept-file').length === 1`, LONG);
    await click(b, '#chat-history .offer[data-state="offered"] .accept-file');
    await b.waitFor(`document.querySelectorAll('#chat-history .chat-message.received[id^="transfer-"] .act-area button').length === 2`,
      { timeoutMs: 120000, intervalMs: 250 });
    const entries = await b.evaluate(`[...document.querySelectorAll('#chat-history .chat-message.received[id^="transfer-"]')]
      .map((e) => [e.querySelector('small').textContent, e.querySelector('.file-name').textContent,
        e.querySelector('.act-area button').textContent])`);
    assert.deepEqual(entries, [[a.id, payload.name, 'Download'], [a.id, notes.name, 'Download']]);
  });

  it('step 6: B\'s "Download" saves the file by its name into the download folder and says where', async () => {
    await pressDownload(b, payload.name);
    const saved = path.join(b.downloads, payload.name);
    const notice = `Moravel \u2014 bob \u2014 Saved \u201c${payload.name}\u201d in ${b.downloads}`;
    // B's window is in the background: its title also counts what arrived unread, "(3) Moravel";
    // it names B's profile, then the notice.
    await b.waitFor(`window.moravelHost.invoke("plugin:window|title").then((t) => t.replace(/^\\(\\d+\\) /, '') === ${JSON.stringify(notice)})`, LONG);
    assert.equal(sha256(fs.readFileSync(saved)), sha256(payload.bytes));
    assert.deepEqual(fs.readdirSync(b.downloads), [payload.name]);
  });

  it('step 7: saving again keeps the first file and picks a new name', async () => {
    // Another file already sits where the second saved copy would go first.
    fs.writeFileSync(path.join(b.downloads, 'payload 5MiB (1).bin'), 'not to be replaced');
    await pressDownload(b, payload.name);
    const second = path.join(b.downloads, 'payload 5MiB (2).bin');
    await b.waitFor(`window.moravelHost.invoke("plugin:window|title").then((t) => t.includes(${JSON.stringify('Saved \u201cpayload 5MiB (2).bin\u201d')}))`, LONG);
    assert.equal(sha256(fs.readFileSync(second)), sha256(payload.bytes));
    assert.equal(sha256(fs.readFileSync(path.join(b.downloads, payload.name))), sha256(payload.bytes));
    assert.equal(fs.readFileSync(path.join(b.downloads, 'payload 5MiB (1).bin'), 'utf8'), 'not to be replaced');

    await pressDownload(b, notes.name);
    await b.waitFor(`window.moravelHost.invoke("plugin:window|title").then((t) => t.includes(${JSON.stringify('Saved \u201cnotes.txt\u201d')}))`, LONG);
    assert.deepEqual(fs.readFileSync(path.join(b.downloads, notes.name)), notes.bytes);
    assert.deepEqual(fs.readdirSync(b.downloads).sort(),
      [notes.name, payload.name, 'payload 5MiB (1).bin', 'payload 5MiB (2).bin'].sort());
  });

  it('step 8: a save that cannot happen says so instead of claiming success', async () => {
    // The download folder's place is taken by a plain file.
    const kept = `${b.downloads}.kept`;
    fs.renameSync(b.downloads, kept);
    fs.writeFileSync(b.downloads, 'not a folder');
    try {
      await pressDownload(b, notes.name);
      await b.waitFor(`window.moravelHost.invoke("plugin:window|title").then((t) => t.includes(${JSON.stringify('Could not save \u201cnotes.txt\u201d')}))`, LONG);
      assert.equal(fs.readFileSync(b.downloads, 'utf8'), 'not a folder');
    } finally {
      fs.rmSync(b.downloads, { force: true });
      fs.renameSync(kept, b.downloads);
    }
  });

  it('step 9: B leaves; A\'s member list and peer records follow', async () => {
    await click(b, '#end-session-btn');
    await b.waitFor('document.getElementById("status-message").textContent === "Online."', LONG);
    assert.equal(await b.evaluate('document.getElementById("connected-view").classList.contains("hidden")'), true);
    await waitForRows(a, 'member-list', [a.id]);
    await a.waitFor('moravelPage.peers.size === 0');
    assert.deepEqual(await a.evaluate('moravelPage.members().map((m) => m.userId)'), [a.id]);
  });

  it('step 10: quitting and restarting A keeps its identifier and contacts', async () => {
    const { id, home } = a;
    const code = await a.stop();
    assert.equal(code, 0);
    a = null;
    a = await startUser('alice', home);
    assert.equal(a.id, id);
    await waitForRows(a, 'friends-list', [b.id]);
    assert.deepEqual(await a.evaluate('JSON.parse(localStorage.getItem("Moravel_friends"))'), [b.id]);
  });
});
