'use strict';
// The real desktop executable under Xvfb, driven through its DevTools port: the page comes
// from the embedded files under the content policy, the native commands answer and refuse as
// they should, link clicks are intercepted as the opener defines, and local storage survives a
// restart with the same profile.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, makeDataHome } = require('../support/desktop');
const { srcDir } = require('../support/paths');

describe('desktop host', { timeout: 180000 }, () => {
  let app;
  before(async () => {
    app = await startDesktop();
    await app.waitFor('document.readyState === "complete" && !!window.moravelHost');
  });
  after(async () => { if (app) await app.stop(); });

  it('serves the entry page from the embedded files on its own origin', async () => {
    const page = await app.evaluate('({ href: location.href, secure: window.isSecureContext })');
    assert.deepEqual(page, { href: 'moravel://app/index.html', secure: true });

    // The bytes the web view received, as it keeps them.
    await app.send('Page.enable');
    const { frameTree } = await app.send('Page.getResourceTree');
    const served = async (url) => (await app.send('Page.getResourceContent', { frameId: frameTree.frame.id, url })).content;
    const types = Object.fromEntries(frameTree.resources.map((r) => [r.url, r.mimeType]));
    assert.equal(types['moravel://app/styles.css'], 'text/css');
    // Every script, the client's modules included, as the web view loaded it.
    const scriptKeys = ['socket.io.min.js', ...fs.readdirSync(path.join(srcDir, 'js')).filter((name) => name.endsWith('.js')).map((name) => `js/${name}`)]
      .map((key) => `/${key}`).sort();
    for (const key of scriptKeys) assert.equal(types[`moravel://app${key}`], 'text/javascript', key);

    const html = await served('moravel://app/index.html');
    const policyElement = /^<meta http-equiv="Content-Security-Policy" content="([^"]*)">/;
    const afterHead = html.indexOf('<head>') + '<head>'.length;
    const match = policyElement.exec(html.slice(afterHead));
    assert.ok(match, 'the policy is the first element of the head');
    assert.equal(html.slice(0, afterHead) + html.slice(afterHead + match[0].length),
      fs.readFileSync(path.join(srcDir, 'index.html'), 'utf8'));
    assert.equal(await served('moravel://app/styles.css'), fs.readFileSync(path.join(srcDir, 'styles.css'), 'utf8'));

    // Six directives; script-src ends with the digests of every script as served, in key order.
    const directives = match[1].split('; ').map((d) => d.split(' '));
    assert.deepEqual(directives.map((d) => d[0]),
      ['default-src', 'connect-src', 'script-src', 'style-src', 'font-src', 'img-src']);
    const digest = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;
    const scriptSrc = directives[2];
    const servedScripts = [];
    for (const key of scriptKeys) servedScripts.push(await served(`moravel://app${key}`));
    assert.deepEqual(scriptSrc.slice(-scriptKeys.length), servedScripts.map(digest));
    assert.ok(scriptSrc.includes("'self'"));
    for (const text of servedScripts) assert.ok(!/__MORAVEL_[A-Z_]+__/.test(text), 'build tokens replaced');
  });

  it('opens an inner area of 900 by 750 titled "Moravel"', async () => {
    const size = await app.evaluate('({ w: innerWidth, h: innerHeight })');
    assert.deepEqual(size, { w: 900, h: 750 });
    assert.equal(await app.evaluate('window.moravelHost.invoke("plugin:window|title")'), 'Moravel');
    assert.deepEqual(await app.evaluate('window.moravelHost.invoke("plugin:window|inner_size")'),
      { width: 900, height: 750 });
    assert.equal(await app.evaluate('window.moravelHost.app.getVersion()'), '0.1.0');
    // What a window manager is asked to keep the window at or above.
    assert.equal(app.windowState('min-size').toString().trim(), '720x560');
  });

  it('does not run an inline event handler added at run time', async () => {
    const result = await app.evaluate(`new Promise((resolve) => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const el = document.createElement('button');
      el.setAttribute('onclick', 'window.__inlineRan = true');
      let listenerRan = false;
      el.addEventListener('click', () => { listenerRan = true; });
      document.body.appendChild(el);
      el.click();
      el.remove();
      setTimeout(() => resolve({ inline: window.__inlineRan === true, listenerRan, violations }), 200);
    })`);
    assert.equal(result.listenerRan, true);
    assert.equal(result.inline, false);
    assert.ok(result.violations.some((d) => d.startsWith('script-src')), JSON.stringify(result.violations));
  });

  it('answers and refuses "greet" as the command defines', async () => {
    const call = (args) => app.evaluate(`window.moravelHost.invoke('greet', ${args})
      .then((v) => ({ ok: v }), (e) => ({ err: e }))`);
    assert.deepEqual(await call('{ name: "Ada" }'), { ok: "Hello, Ada! You've been greeted from C++!" });
    assert.deepEqual(await call('{ name: "" }'), { ok: "Hello, ! You've been greeted from C++!" });
    for (const args of ['{}', '{ name: 7 }', '{ name: null }']) {
      const r = await call(args);
      assert.match(r.err, /^invalid args `name` for command `greet`: ./, args);
    }
    for (const name of ['Greet', 'hello']) {
      const r = await app.evaluate(`window.moravelHost.invoke('${name}', { name: 'Ada' })
        .then((v) => ({ ok: v }), (e) => ({ err: e }))`);
      assert.deepEqual(r, { err: `Command ${name} not found` });
    }
    // the process is still there and still answering
    assert.match(await app.evaluate('window.moravelHost.invoke("greet", { name: "again" })'), /^Hello, again!/);
  });

  it('answers core commands and refuses the opener by the permission table', async () => {
    const r = await app.evaluate(`window.moravelHost.invoke('plugin:opener|open_url', { url: 'https://example.org/' })
      .then((v) => ({ ok: v }), (e) => ({ err: e }))`);
    assert.deepEqual(r, { err: 'Command plugin:opener|open_url not allowed by ACL' });
  });

  it('answers a call made while the page is still being parsed', async () => {
    // DevTools scripts run before the host's own page scripts, so the probe waits for the
    // parser's first element and calls from there, before any page script has run.
    await app.send('Page.enable');
    const { identifier } = await app.send('Page.addScriptToEvaluateOnNewDocument', {
      source: `new MutationObserver((records, observer) => {
        if (!window.moravelHost || '__early' in window) return;
        observer.disconnect();
        window.__earlyBeforePageScripts = typeof window.io === 'undefined';
        window.__early = window.moravelHost.invoke('greet', { name: 'early' });
      }).observe(document, { childList: true, subtree: true });`,
    });
    try {
      await app.evaluate('location.reload()');
      await app.waitFor('document.readyState === "complete" && "__early" in window');
      assert.match(await app.evaluate('window.__early'), /^Hello, early!/);
      assert.equal(await app.evaluate('window.__earlyBeforePageScripts'), true);
      assert.equal(await app.evaluate('typeof window.io'), 'function');
    } finally {
      await app.send('Page.removeScriptToEvaluateOnNewDocument', { identifier });
    }
  });

  it('cancels qualifying link clicks and opens nothing; leaves other clicks alone', async () => {
    const targetsBefore = (await app.targets()).length;
    // Each case: the link, the click, and whether the opener takes it.
    const cases = [
      { name: 'ctrl https', href: 'https://example.org/', init: { ctrlKey: true }, taken: true },
      { name: 'shift http', href: 'http://example.org/', init: { shiftKey: true }, taken: true },
      { name: '_blank mailto', href: 'mailto:a@example.org', target: '_blank', init: {}, taken: true },
      { name: 'ctrl tel', href: 'tel:+100', init: { ctrlKey: true }, taken: true },
      { name: 'plain https', href: 'https://example.org/', init: {}, taken: false },
      { name: 'ctrl ftp', href: 'ftp://example.org/', init: { ctrlKey: true }, taken: false },
      { name: 'middle button', href: 'https://example.org/', init: { ctrlKey: true, button: 1 }, taken: false },
      { name: 'alt', href: 'https://example.org/', init: { ctrlKey: true, altKey: true }, taken: false },
      { name: 'meta', href: 'https://example.org/', init: { ctrlKey: true, metaKey: true }, taken: false },
      { name: 'already cancelled', href: 'https://example.org/', init: { ctrlKey: true }, cancelFirst: true, taken: false },
      { name: 'no href', href: null, init: { ctrlKey: true }, taken: false },
    ];
    for (const c of cases) {
      const r = await app.evaluate(`(async () => {
        const c = ${JSON.stringify(c)};
        const calls = [];
        const host = window.moravelHost;
        const invoke = host.invoke;
        host.invoke = (command, args) => {
          const p = invoke(command, args);
          calls.push(p.then((v) => ({ command, args, ok: v }), (e) => ({ command, args, err: e })));
          return p.catch(() => {});
        };
        const a = document.createElement('a');
        if (c.href !== null) a.href = c.href;
        if (c.target) a.target = c.target;
        const inner = document.createElement('span');
        a.appendChild(inner);
        document.body.appendChild(a);
        const cancelFirst = (e) => e.preventDefault();
        if (c.cancelFirst) a.addEventListener('click', cancelFirst);
        let cancelledBeforeUs = null;
        // Runs after the opener's window listener; stops the web view from navigating away.
        const last = (e) => { cancelledBeforeUs = e.defaultPrevented; e.preventDefault(); };
        window.addEventListener('click', last);
        inner.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, ...c.init }));
        window.removeEventListener('click', last);
        a.remove();
        host.invoke = invoke;
        return { cancelledBeforeUs, calls: await Promise.all(calls), href: location.href };
      })()`);
      if (c.taken) {
        assert.equal(r.cancelledBeforeUs, true, c.name);
        assert.equal(r.calls.length, 1, c.name);
        assert.equal(r.calls[0].command, 'plugin:opener|open_url', c.name);
        assert.equal(r.calls[0].args.url, new URL(c.href).toString(), c.name);
        assert.equal(r.calls[0].err, 'Command plugin:opener|open_url not allowed by ACL', c.name);
      } else {
        assert.equal(r.cancelledBeforeUs, Boolean(c.cancelFirst), c.name);
        assert.deepEqual(r.calls, [], c.name);
      }
      assert.equal(r.href, 'moravel://app/index.html', c.name);
    }
    assert.equal((await app.targets()).length, targetsBefore, 'no window or page was opened');
  });

  it('cancels a real Ctrl-click on an https link', async () => {
    const box = await app.evaluate(`(() => {
      window.__clicks = [];
      const a = document.createElement('a');
      a.id = 'real-link'; a.href = 'https://example.org/real'; a.textContent = 'link';
      a.style.cssText = 'position:fixed;left:10px;top:10px;width:80px;height:30px;display:block;z-index:99999;background:#fff';
      document.body.appendChild(a);
      window.addEventListener('click', (e) => window.__clicks.push(e.defaultPrevented), { once: true });
      const r = a.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await app.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1, modifiers: 2 });
    }
    await app.waitFor('window.__clicks.length === 1');
    // our listener ran after the opener's, so the click was already cancelled when it got it
    assert.deepEqual(await app.evaluate('window.__clicks'), [true]);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await app.evaluate('location.href'), 'moravel://app/index.html');
    assert.equal((await app.targets()).filter((t) => t.type === 'page').length, 1);
    await app.evaluate('document.getElementById("real-link").remove()');
  });

  it('grants notifications to its own page and refuses every other web permission', async () => {
    assert.equal(await app.evaluate('Notification.requestPermission()'), 'granted');
    assert.equal(await app.evaluate(`new Promise((resolve) => navigator.geolocation.getCurrentPosition(
      () => resolve('granted'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : e.message)))`), 'denied');
  });

  // Last in this group: it replaces the page.
  it('comes back with its page scripts after the renderer crashes', async () => {
    await app.evaluate('window.__beforeCrash = true');
    await app.send('Page.enable');
    await app.send('Page.crash').catch(() => {}); // answered with an error: the target crashed
    await app.waitFor('document.readyState === "complete" && !window.__beforeCrash && !!window.moravelHost');
    assert.match(await app.evaluate('window.moravelHost.invoke("greet", { name: "back" })'), /^Hello, back!/);
    assert.equal(await app.evaluate('location.href'), 'moravel://app/index.html');
  });
});

describe('desktop host profile', { timeout: 180000 }, () => {
  it('keeps local storage across a restart with the same profile only', async () => {
    const home = makeDataHome();
    const value = `kept-${process.pid}-${Date.now()}`;
    const readEntry = async (args) => {
      const app = await startDesktop({ dataHome: home, args });
      try {
        await app.waitFor('document.readyState === "complete" && !!window.moravelHost');
        return await app.evaluate(`localStorage.getItem('moravel-test-entry')`);
      } finally {
        await app.stop();
      }
    };
    try {
      const app = await startDesktop({ dataHome: home });
      try {
        await app.waitFor('document.readyState === "complete" && !!window.moravelHost');
        await app.evaluate(`localStorage.setItem('moravel-test-entry', ${JSON.stringify(value)})`);
      } finally {
        assert.equal(await app.stop(), 0, 'a terminated host ends cleanly');
      }
      assert.equal(await readEntry([]), value, 'same profile after a restart');
      assert.equal(await readEntry(['--profile', 'bob']), null, 'another profile is another user');
      assert.equal(await readEntry(['--profile=default']), value);
    } finally {
      fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    }
  });
});
