'use strict';
// Launches Debian's Chromium headless through playwright-core, as the tests' browser.
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.MORAVEL_CHROMIUM || '/usr/bin/chromium';

const ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // Host candidates keep real addresses, so peers on the test's private network find each other.
  '--disable-features=WebRtcHideLocalIpsWithMdns',
];

/** Headless Chromium; `executablePath` may name a program that starts Chromium in its stead. */
function launchBrowser(extraArgs = [], { executablePath = CHROMIUM } = {}) {
  return chromium.launch({ executablePath, headless: true, args: [...ARGS, ...extraArgs] });
}

/** A browser whose one profile lives on disk in `userDataDir`, as the desktop host's does. */
function launchProfileOnDisk(userDataDir, extraArgs = []) {
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM, headless: true, args: [...ARGS, ...extraArgs],
  });
}

module.exports = { launchBrowser, launchProfileOnDisk, CHROMIUM };
