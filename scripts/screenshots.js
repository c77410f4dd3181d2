'use strict';
// Renders the README's pictures of the client page at the desktop window's size (900x750):
// the setup screen, the room screen with chat and file entries, and the invitation dialog.
// Two users meet through the real signalling server; the chat entries are drawn by the page's
// own entry functions, so the pictures do not depend on timing.
//
//   scripts/in-netns.sh node scripts/screenshots.js [output-folder]   (default docs/screenshots)
//
// Needs build/server/moravel-signal. The icon and web fonts come from their npm packages, as in
// the desktop host.
const path = require('node:path');
const fs = require('node:fs');
const { root } = require('../tests/support/paths');
const { startServer } = require('../tests/support/server');
const { startPageServer } = require('../tests/support/page-server');
const { launchBrowser } = require('../tests/support/browser');
const { openClient } = require('../tests/support/client-page');

const WAIT = { timeout: 20000 };
const USER_A = 'M-7QK2D';
const USER_B = 'M-X4N8P';

function seed(userId, friends) {
  return {
    content: `if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem('Moravel_user_id', ${JSON.stringify(userId)});
      localStorage.setItem('Moravel_friends', ${JSON.stringify(JSON.stringify(friends))});
    }`,
  };
}

async function online(page) {
  await page.waitForFunction(() => document.getElementById('status-message').textContent === 'Online.', null, WAIT);
  await page.evaluate(() => document.fonts.ready);
}

async function main() {
  const outDir = path.resolve(process.argv[2] || path.join(root, 'docs', 'screenshots'));
  fs.mkdirSync(outDir, { recursive: true });
  const server = await startServer();
  const pages = await startPageServer({ serverUrl: server.url });
  const browser = await launchBrowser();
  try {
    const a = await openClient(browser, pages.url, { initScripts: [seed(USER_A, [USER_B, 'M-R2T9L'])] });
    const b = await openClient(browser, pages.url, { initScripts: [seed(USER_B, [USER_A])] });
    await online(a.page);
    await online(b.page);

    await a.page.screenshot({ path: path.join(outDir, 'setup.png') });

    await a.page.click('#create-room-btn');
    await a.page.waitForSelector('#connected-view:not(.hidden)', WAIT);
    await a.page.locator('#room-friends-list .friend-item', { hasText: USER_B }).locator('.invite').click();
    await b.page.waitForSelector('#invite-modal.active', WAIT);
    await b.page.waitForTimeout(300);
    await b.page.screenshot({ path: path.join(outDir, 'invite.png') });

    await b.page.click('#accept-invite-btn');
    await a.page.waitForFunction(() => document.querySelectorAll('#member-list .member-item').length === 2, null, WAIT);
    // The page's own module instances (same URLs), so the entries are built as the client builds them.
    await a.page.evaluate(async (other) => {
      const { makeTextEntry } = await import('/js/entries.js');
      const { makeTransferEntry, addTransferRow, setTransferRow, offerDownload } = await import('/js/transfer-entry.js');
      const { appendEntry } = await import('/js/history.js');
      appendEntry(makeTextEntry('Hi! Sharing the draft and the photos from Saturday.', 'received', other));
      appendEntry(makeTextEntry('Great, thanks. Sending the floor plan back to you now.', 'sent', 'Me'));
      const done = makeTransferEntry({ transferId: 'file-1', name: 'draft-v3.pdf', size: 48213 }, 'received', other, () => {});
      addTransferRow(done, 'p1', other);
      setTransferRow(done, 'p1', 'done', 'Received');
      appendEntry(done);
      offerDownload(done, new Blob(['x']));
      const sending = makeTransferEntry({ transferId: 'file-2', name: 'floor-plan.png', size: 3145728 }, 'sent', 'Me', () => {});
      addTransferRow(sending, 'p1', other);
      setTransferRow(sending, 'p1', 'sending', '45% · 1.2 MB/s · 2 s left', 45);
      appendEntry(sending);
      document.getElementById('chat-input').value = '';
    }, USER_B);
    await a.page.waitForTimeout(300);
    await a.page.screenshot({ path: path.join(outDir, 'room.png') });
    console.log(`screenshots written to ${outDir}`);
  } finally {
    await browser.close();
    await pages.close();
    await server.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
