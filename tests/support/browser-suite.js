'use strict';
// The parts a browser test file shares: the real signalling server, the page server pointing
// at it and headless Chromium, started before the file's tests and stopped after them, with
// every browser context the tests opened; and the first step of every test, a new user online.
const path = require('node:path');
const test = require('node:test');
const { startServer } = require('./server');
const { startPageServer } = require('./page-server');
const { startSignalProxy } = require('./signal-proxy');
const { launchBrowser } = require('./browser');
const { openClient } = require('./client-page');
const { root } = require('./paths');
const { waitForStatus } = require('./room-steps');

/**
 * Starts the parts before the file's tests and stops them after. Options:
 *   before, after: the file's own parts, started before the suite's and stopped after them (the
 *     test runner does not wait for one top-level hook before it starts the next);
 *   serverArgs: the server's extra flags, or a function returning them once `before` has run;
 *   host: the address the server and the pages listen on (127.0.0.1);
 *   signalProxy: the pages reach the server through a signal proxy (suite.proxy);
 *   previousPage: the previous release's page is served as well (suite.previousPages);
 *   browsers, launch(i): how many browsers, and how the i-th is launched (headless Chromium).
 * Resolves fields server, pages, browser (the first of browsers) before the tests.
 */
function browserSuite({
  before = () => {}, after = () => {}, serverArgs = [], host, signalProxy = false, previousPage = false, browsers = 1, launch = () => launchBrowser(),
} = {}) {
  const suite = {
    server: null, proxy: null, pages: null, previousPages: null, browser: null, browsers: [], contexts: [],
  };
  let args;
  test.before(async () => {
    await before();
    args = typeof serverArgs === 'function' ? serverArgs() : serverArgs;
    suite.server = await startServer(args, { host });
    if (signalProxy) suite.proxy = await startSignalProxy(suite.server.url);
    const serverUrl = suite.proxy ? suite.proxy.url : suite.server.url;
    suite.pages = await startPageServer({ serverUrl, host });
    if (previousPage) {
      suite.previousPages = await startPageServer({
        serverUrl, host, pageDir: path.join(root, 'tests', 'fixtures', 'previous-page'),
      });
    }
    for (let i = 0; i < browsers; i += 1) suite.browsers.push(await launch(i));
    [suite.browser] = suite.browsers;
  });
  test.after(async () => {
    for (const context of suite.contexts) await context.close().catch(() => {});
    for (const browser of suite.browsers) await browser.close().catch(() => {});
    if (suite.previousPages) await suite.previousPages.close();
    if (suite.pages) await suite.pages.close();
    if (suite.proxy) await suite.proxy.close();
    if (suite.server) await suite.server.stop();
    await after();
  });

  /**
   * Opens a client page in a new context of `browser` (the first one), from `pageUrl` (the
   * current page); other options as openClient's.
   */
  suite.open = async ({ browser = suite.browser, pageUrl = suite.pages.url, ...options } = {}) => {
    const client = await openClient(browser, pageUrl, options);
    suite.contexts.push(client.context);
    return client;
  };

  /**
   * A new user, online: { context, page, errors, id }. `friends` and `userId` are put into the
   * page's storage before its first load (and not again on a reload); the rest as open's.
   */
  suite.newUser = async ({ friends, userId, initScripts = [], ...options } = {}) => {
    const seed = {};
    if (userId !== undefined) seed.Moravel_user_id = userId;
    if (friends !== undefined) seed.Moravel_friends = JSON.stringify(friends);
    const seeding = Object.keys(seed).length === 0 ? [] : [seedStorage(seed)];
    const user = await suite.open({ ...options, initScripts: [...seeding, ...initScripts] });
    try {
      await waitForStatus(user.page, 'Online.');
    } catch (error) {
      const status = await user.page.textContent('#status-message').catch(() => '(page gone)');
      throw new Error(`${error.message}\nstatus: ${status}`, { cause: error });
    }
    user.id = await user.page.textContent('#my-user-id-text');
    return user;
  };

  /**
   * Starts the server again on the port and with the flags it had, once the test has stopped
   * it; the pages find it where it was.
   */
  suite.startServerAgain = async () => {
    suite.server = await startServer(args, { host, port: suite.server.port });
    return suite.server;
  };
  return suite;
}

/** An init script that puts `entries` into local storage before the page's first load only. */
function seedStorage(entries) {
  return {
    content: `if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      for (const [key, value] of Object.entries(${JSON.stringify(entries)})) localStorage.setItem(key, value);
    }`,
  };
}

module.exports = { browserSuite };
