'use strict';
// The parts a browser test file shares: the real signalling server, the page server pointing
// at it and headless Chromium, started before the file's tests and stopped after them, with
// every browser context the tests opened.
const test = require('node:test');
const { startServer } = require('./server');
const { startPageServer } = require('./page-server');
const { launchBrowser } = require('./browser');
const { openClient } = require('./client-page');

/** Resolves fields server, pages and browser before the tests; open(options) opens a client page. */
function browserSuite() {
  const suite = { server: null, pages: null, browser: null, contexts: [] };
  test.before(async () => {
    suite.server = await startServer();
    suite.pages = await startPageServer({ serverUrl: suite.server.url });
    suite.browser = await launchBrowser();
  });
  test.after(async () => {
    for (const context of suite.contexts) await context.close().catch(() => {});
    if (suite.browser) await suite.browser.close();
    if (suite.pages) await suite.pages.close();
    if (suite.server) await suite.server.stop();
  });
  suite.open = async (options) => {
    const client = await openClient(suite.browser, suite.pages.url, options);
    suite.contexts.push(client.context);
    return client;
  };
  return suite;
}

module.exports = { browserSuite };
