'use strict';
// A desktop window in the background gets the user's attention: an invitation and a message
// from another user are shown through the desktop's notification service (a real session bus
// and a notification service, both started here) and the message counts in the window title
// until the window gets focus. The other user is a page in headless Chromium; both go through
// the real signalling server (on the build's default address, inside the test's own network
// namespace) and real WebRTC.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startServer } = require('../support/server');
const { startPageServer } = require('../support/page-server');
const { launchBrowser } = require('../support/browser');
const { openClient } = require('../support/client-page');
const { startDesktop, XWINDOW_TOOL } = require('../support/desktop');
const { startSessionBus, startNotificationListener, LISTENER } = require('../support/session-bus');

const SERVER_PORT = 3000; // the address built into the executable
const LONG = { timeoutMs: 60000 };
const WAIT = { timeout: 60000 };

const windowTitle = (app) => app.evaluate('window.moravelHost.invoke("plugin:window|title")');

describe('a desktop window in the background', { timeout: 180000 }, () => {
  let bus;
  let notifications;
  let server;
  let pages;
  let browser;
  let desktop;
  let other;

  before(async () => {
    for (const tool of [XWINDOW_TOOL, LISTENER]) assert.ok(fs.existsSync(tool), `${tool} is built with the C++ tests`);
    bus = await startSessionBus();
    notifications = await startNotificationListener(bus.address);
    server = await startServer([], { port: SERVER_PORT });
    desktop = await startDesktop({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    await desktop.waitFor('document.getElementById("status-message").textContent === "Online."', LONG);
    desktop.id = await desktop.evaluate('document.getElementById("my-user-id-text").textContent');

    pages = await startPageServer({ serverUrl: server.url });
    browser = await launchBrowser();
    other = await openClient(browser, pages.url, {
      initScripts: [{ content: `localStorage.setItem('Moravel_friends', ${JSON.stringify(JSON.stringify([desktop.id]))});` }],
    });
    await other.page.waitForFunction(() => document.getElementById('status-message').textContent === 'Online.', null, WAIT);
    other.id = await other.page.textContent('#my-user-id-text');
  });

  after(async () => {
    if (other) await other.context.close().catch(() => {});
    if (browser) await browser.close();
    if (pages) await pages.close();
    if (desktop) await desktop.stop();
    if (server) await server.stop();
    if (notifications) await notifications.stop();
    if (bus) await bus.stop();
  });

  it('starts in the background, with leave to notify for its own page', async () => {
    assert.equal(await desktop.evaluate('document.hasFocus()'), false);
    assert.equal(await desktop.evaluate('Notification.permission'), 'granted');
  });

  it('shows an invitation through the notification service', async () => {
    await other.page.click('#create-room-btn');
    await other.page.click('#room-friends-list .friend-item .invite');
    const shown = await notifications.waitFor((n) => n.summary === 'Incoming Invite');
    assert.deepEqual({ app: shown.app, body: shown.body }, { app: 'Moravel', body: `${other.id} wants to connect.` });
    await desktop.waitFor('document.getElementById("invite-modal").classList.contains("active")');
    await desktop.evaluate('document.getElementById("accept-invite-btn").click()');
    const channelOpen = `[...window.moravelPage.peers.values()].some((r) =>
      r.controlChannel && r.controlChannel.readyState === 'open')`;
    await desktop.waitFor(channelOpen, LONG);
    await other.page.waitForFunction(channelOpen, null, WAIT);
  });

  it('shows a message through the notification service and counts it in the title until focused', async () => {
    assert.equal(await windowTitle(desktop), 'Moravel');
    await other.page.fill('#chat-input', 'hello, window in the back');
    await other.page.click('#send-message-btn');
    const shown = await notifications.waitFor((n) => n.summary === other.id);
    assert.equal(shown.body, 'hello, window in the back');
    await desktop.waitFor('window.moravelHost.invoke("plugin:window|title").then((t) => t === "(1) Moravel")');

    await other.page.fill('#chat-input', 'and another');
    await other.page.click('#send-message-btn');
    await notifications.waitFor((n) => n.body === 'and another');
    await desktop.waitFor('window.moravelHost.invoke("plugin:window|title").then((t) => t === "(2) Moravel")');

    desktop.windowState('focus');
    await desktop.waitFor('document.hasFocus()');
    await desktop.waitFor('window.moravelHost.invoke("plugin:window|title").then((t) => t === "Moravel")');

    // In front, a message neither notifies nor counts.
    const before = notifications.shown.length;
    await other.page.fill('#chat-input', 'seen at once');
    await other.page.click('#send-message-btn');
    await desktop.waitFor(`[...document.querySelectorAll('#chat-history .chat-message.received')].some((e) => e.textContent.includes('seen at once'))`);
    assert.equal(await windowTitle(desktop), 'Moravel');
    assert.equal(notifications.shown.length, before);
  });
});
