'use strict';
// Opens the client page in its own browser context (its own local storage), as one user would.

const DEFAULT_VIEWPORT = { width: 900, height: 750 };

// Runs before the page's own scripts on every load: keeps every text the status line shows, so a
// test can see short-lived texts such as "Connecting..." that are gone by the time it looks.
function recordStatusTexts() {
  window.__statusTexts = [];
  new MutationObserver(() => {
    const line = document.getElementById('status-message');
    if (line) window.__statusTexts.push(line.textContent);
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

/**
 * Opens pageUrl in a new context. The page needs nothing from outside its own origin and the
 * signalling server; any other https request fails at once rather than hang.
 * Resolves to { context, page, errors } where errors collects uncaught page errors.
 */
async function openClient(browser, pageUrl, { viewport = DEFAULT_VIEWPORT, initScripts = [] } = {}) {
  const context = await browser.newContext({ viewport });
  await context.route(/^https:\/\//, (route) => route.abort('internetdisconnected'));
  await context.addInitScript(recordStatusTexts);
  for (const script of initScripts) await context.addInitScript(script);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(pageUrl);
  return { context, page, errors };
}

/** The texts the status line has shown since the page last loaded. */
function statusTexts(page) {
  return page.evaluate(() => window.__statusTexts.slice());
}

module.exports = { openClient, statusTexts, DEFAULT_VIEWPORT };
