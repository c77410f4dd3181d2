'use strict';
// Opens the client page in its own browser context (its own local storage), as one user would.
const fs = require('node:fs');
const path = require('node:path');
const { root } = require('./paths');

const DEFAULT_VIEWPORT = { width: 900, height: 750 };

const ICON_CDN = 'https://cdnjs.cloudflare.com/ajax/libs/font-awesome/6.2.0/';
const ICON_DIR = path.join(root, 'node_modules', '@fortawesome', 'fontawesome-free');
const FONT_CSS = 'https://fonts.googleapis.com/css2';
const FONT_FILES = 'https://fonts.gstatic.com/';
const FONT_DIR = path.join(root, 'node_modules', '@fontsource', 'montserrat', 'files');
const FONT_FACES = [400, 500, 600, 700].map((weight) => `@font-face {
  font-family: 'Montserrat'; font-style: normal; font-weight: ${weight}; font-display: swap;
  src: url(${FONT_FILES}montserrat-latin-${weight}-normal.woff2) format('woff2');
}`).join('\n');
const TYPES = { '.css': 'text/css', '.woff2': 'font/woff2', '.ttf': 'font/ttf' };

// The page's CDN requests answered from the same fonts' npm packages, so pictures and layout
// match what a user with network access sees. Anything else outside the test's network fails.
async function serveCdnLocally(route) {
  const url = route.request().url();
  const send = (body, type) => route.fulfill({
    status: 200, body, contentType: type, headers: { 'Access-Control-Allow-Origin': '*' },
  });
  const file = (dir, rel) => {
    const full = path.join(dir, path.normalize(rel));
    if (!full.startsWith(dir + path.sep) || !fs.existsSync(full)) return null;
    return fs.readFileSync(full);
  };
  let body = null;
  let type = null;
  if (url.startsWith(ICON_CDN)) {
    const rel = new URL(url).pathname.slice(new URL(ICON_CDN).pathname.length);
    body = file(ICON_DIR, rel);
    type = TYPES[path.extname(rel)];
  } else if (url.startsWith(FONT_CSS)) {
    body = FONT_FACES;
    type = 'text/css';
  } else if (url.startsWith(FONT_FILES)) {
    const rel = new URL(url).pathname.slice(1);
    body = file(FONT_DIR, rel);
    type = TYPES[path.extname(rel)];
  }
  if (body === null) return route.abort('internetdisconnected');
  return send(body, type || 'application/octet-stream');
}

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
 * Opens pageUrl in a new context. The CDNs lie outside the test's private network: with
 * localFonts their fonts come from the npm packages, otherwise their requests fail at once
 * (never left hanging, which would hold the page's scripts back).
 * Resolves to { context, page, errors } where errors collects uncaught page errors.
 */
async function openClient(browser, pageUrl, { viewport = DEFAULT_VIEWPORT, initScripts = [], localFonts = true } = {}) {
  const context = await browser.newContext({ viewport });
  await context.route(/^https:\/\//, localFonts ? serveCdnLocally : (route) => route.abort('internetdisconnected'));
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
