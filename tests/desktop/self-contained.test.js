'use strict';
// The real desktop executable needs nothing from outside to start: every request of a full page
// load goes to its own origin or to the signalling server (seen on the DevTools network log),
// the icon and web font faces load from the embedded files, and the page reaches "Online.".
// It runs in a namespace of its own with no route and no name server.
const { it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('../support/server');
const { startDesktop, PAGE_URL_PREFIX } = require('../support/desktop');
const { srcDir } = require('../support/paths');
const { describeWithoutRoute } = require('../support/no-route');

const ONLINE = 'document.getElementById("status-message").textContent === "Online."';

/** Every icon class the page and its scripts name (fa-solid is the style, not an icon). */
function iconsUsedBySource() {
  const names = new Set();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(html|js)$/.test(entry.name)) {
        for (const m of fs.readFileSync(full, 'utf8').matchAll(/fa-[a-z0-9-]+/g)) names.add(m[0]);
      }
    }
  };
  walk(srcDir);
  names.delete('fa-solid');
  return [...names].sort();
}

describeWithoutRoute(__filename, 'self-contained page', { timeout: 180000 }, () => {
  let server;
  let app;
  before(async () => {
    server = await startServer([], { port: 3000 }); // the build's default server address
    app = await startDesktop();
    await app.waitFor(ONLINE, { timeoutMs: 30000 });
  });
  after(async () => {
    if (app) await app.stop();
    if (server) await server.stop();
  });

  it('requests nothing outside its own origin and the server during a full load', async () => {
    const requested = [];
    app.onEvent((msg) => {
      if (msg.method === 'Network.requestWillBeSent') requested.push(msg.params.request.url);
      if (msg.method === 'Network.webSocketCreated') requested.push(msg.params.url);
    });
    await app.send('Network.enable');
    await app.evaluate('location.reload()');
    await app.waitFor(`document.readyState === "complete" && ${ONLINE}`, { timeoutMs: 30000 });
    await app.evaluate('document.fonts.ready.then(() => true)');
    await app.send('Network.disable');

    const server = new URL('http://127.0.0.1:3000');
    const outside = requested.filter((url) => {
      if (url.startsWith(PAGE_URL_PREFIX)) return false;
      const u = new URL(url);
      return !(['http:', 'ws:'].includes(u.protocol) && u.host === server.host);
    });
    assert.deepEqual(outside, []);
    for (const file of ['index.html', 'styles.css', 'fonts/fontawesome/css/solid.min.css',
      'fonts/fontawesome/webfonts/fa-solid-900.woff2', 'fonts/montserrat/latin-400.css']) {
      assert.ok(requested.includes(PAGE_URL_PREFIX + file), `${file} among ${requested.join(' ')}`);
    }
  });

  it('loads the icon font and the four web font weights from its own origin', async () => {
    const faces = await app.evaluate(`(async () => {
      const load = async (font, text) => (await document.fonts.load(font, text))
        .map((f) => [f.family.replace(/"/g, ''), f.weight, f.status].join(' '));
      return {
        icons: await load('900 16px "Font Awesome 6 Free"', '\\uf1d8'),
        text: (await Promise.all([400, 500, 600, 700].map((w) => load(w + ' 16px Montserrat', 'Moravel')))).flat(),
      };
    })()`);
    assert.deepEqual(faces.icons, ['Font Awesome 6 Free 900 loaded']);
    assert.deepEqual(faces.text, [400, 500, 600, 700].map((w) => `Montserrat ${w} loaded`));
    assert.equal(await app.evaluate('getComputedStyle(document.body).fontFamily'), 'Montserrat, sans-serif');
  });

  it('draws every icon the page names with the icon font', async () => {
    const icons = iconsUsedBySource();
    assert.ok(icons.length >= 7, icons.join(' '));
    // A glyph missing from the (cut-down) font would be drawn by the fallback font instead:
    // the same code point in a family that does not exist gives the fallback's width.
    const widths = await app.evaluate(`(() => {
      const ctx = document.createElement('canvas').getContext('2d');
      const out = {};
      for (const name of ${JSON.stringify(icons)}) {
        const i = document.createElement('i');
        i.className = 'fa-solid ' + name;
        document.body.appendChild(i);
        const glyph = JSON.parse(getComputedStyle(i, '::before').content);
        i.remove();
        ctx.font = '900 40px "Font Awesome 6 Free"';
        const icon = ctx.measureText(glyph).width;
        ctx.font = '900 40px "no-such-font-family"';
        out[name] = { glyph: glyph.codePointAt(0).toString(16), icon, fallback: ctx.measureText(glyph).width };
      }
      return out;
    })()`);
    for (const [name, w] of Object.entries(widths)) {
      assert.notEqual(w.icon, w.fallback, `${name} (U+${w.glyph}) is drawn by the fallback font`);
      assert.ok(w.icon > 20, `${name} is ${w.icon}px wide at 40px`);
    }
  });
});
