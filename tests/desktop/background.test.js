'use strict';
// A minimised desktop window keeps its page running at full speed: the page knows it is hidden,
// yet its 10 ms timers are not throttled, it still answers after a while in the background,
// and it is the same page (not reloaded or discarded) when the window is shown again.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startDesktop, XWINDOW_TOOL } = require('../support/desktop');

// Counts how often a 10 ms interval fires within one second of page time.
const COUNT_TICKS = `new Promise((resolve) => {
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 10);
  setTimeout(() => { clearInterval(timer); resolve({ ticks, state: document.visibilityState }); }, 1000);
})`;

describe('minimised desktop window', { timeout: 180000 }, () => {
  let app;

  before(async () => {
    assert.ok(fs.existsSync(XWINDOW_TOOL), `${XWINDOW_TOOL} is built with the C++ tests`);
    app = await startDesktop();
    await app.waitFor('document.readyState === "complete" && !!window.moravelHost');
    await app.evaluate(`window.__pageMark = ${JSON.stringify(String(process.pid))};
      window.__hiddenTicks = 0;
      setInterval(() => { if (document.hidden) window.__hiddenTicks += 1; }, 10);`);
  });
  after(async () => { if (app) await app.stop(); });

  it('keeps page timers at full speed while minimised', async () => {
    app.windowState('minimize');
    await app.waitFor('document.visibilityState === "hidden"');
    assert.equal(await app.evaluate('window.moravelHost.invoke("plugin:window|is_minimized")'), true);
    const { ticks, state } = await app.evaluate(COUNT_TICKS);
    assert.equal(state, 'hidden');
    assert.ok(ticks >= 50, `only ${ticks} ticks of a 10 ms timer in one hidden second`);
  });

  it('still answers after a while in the background', async () => {
    // Hidden pages are throttled harder the longer they stay hidden; stay past that point.
    await new Promise((r) => setTimeout(r, 12000));
    assert.equal(await app.evaluate('document.visibilityState'), 'hidden');
    const before = await app.evaluate('window.__hiddenTicks');
    const { ticks } = await app.evaluate(COUNT_TICKS);
    assert.ok(ticks >= 50, `only ${ticks} ticks after 12 s hidden`);
    assert.ok(before >= 500, `the page's own 10 ms timer fired only ${before} times in 12 s hidden`);
    assert.match(await app.evaluate('window.moravelHost.invoke("greet", { name: "hidden" })'), /^Hello, hidden!/);
  });

  it('is the same page when shown again', async () => {
    app.windowState('show');
    await app.waitFor('document.visibilityState === "visible"');
    assert.equal(await app.evaluate('window.__pageMark'), String(process.pid));
    assert.equal(await app.evaluate('performance.getEntriesByType("navigation")[0].type'), 'navigate');
    assert.deepEqual(await app.evaluate('({ w: innerWidth, h: innerHeight })'), { w: 900, h: 750 });
    const { ticks, state } = await app.evaluate(COUNT_TICKS);
    assert.equal(state, 'visible');
    assert.ok(ticks >= 50, `${ticks} ticks`);
  });
});
