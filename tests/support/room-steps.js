'use strict';
// Steps of a user in a room, shared by the browser tests: waiting for the status line, starting
// and joining a room, the member rows with their connection states, chat, counting the page's
// peer connections, and saving a received file.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');

const WAIT = { timeout: 30000 };

// Runs before the page's scripts: counts the peer connections the page makes, so a test can
// tell a connection kept from one made again.
function countPeerConnections() {
  const Native = window.RTCPeerConnection;
  window.__peerConnectionsMade = 0;
  window.RTCPeerConnection = function RTCPeerConnection(...args) {
    window.__peerConnectionsMade += 1;
    return new Native(...args);
  };
  window.RTCPeerConnection.prototype = Native.prototype;
}

function waitForStatus(page, text, wait = WAIT) {
  // A reload (Leave Session makes one) parses a new document, where the status line may not exist yet.
  return page.waitForFunction((t) => document.getElementById('status-message')?.textContent === t, text, wait);
}

async function startRoom(page) {
  await page.click('#create-room-btn');
  await page.waitForSelector('#connected-view:not(.hidden)', WAIT);
  return page.textContent('#active-room-id-text');
}

async function joinRoom(page, code) {
  await page.fill('#join-room-input', code);
  await page.click('#join-room-btn');
  await page.waitForSelector('#connected-view:not(.hidden)', WAIT);
}

/** The member rows as [identifier, connection state text or null]. */
function memberRows(page) {
  return page.$$eval('#member-list .member-item', (rows) => rows.map((row) => [
    row.firstElementChild.textContent.trim(), row.querySelector('.member-state')?.textContent ?? null]));
}

/**
 * Waits until the member list holds exactly `ids` and every other member's state text passes
 * `stateTest` (a RegExp).
 */
async function waitForMemberStates(page, ownId, ids, stateTest, wait = WAIT) {
  try {
    await page.waitForFunction(([own, want, source]) => {
      const pattern = new RegExp(source);
      const rows = [...document.querySelectorAll('#member-list .member-item')];
      const got = rows.map((row) => row.firstElementChild.textContent.trim());
      if (JSON.stringify([...got].sort()) !== JSON.stringify([...want].sort())) return false;
      return rows.every((row, i) => got[i] === own || pattern.test(row.querySelector('.member-state')?.textContent ?? ''));
    }, [ownId, ids, stateTest.source], wait);
  } catch (error) {
    assert.fail(`member rows ${JSON.stringify(await memberRows(page))}, wanted ${JSON.stringify(ids)} ${stateTest}: ${error.message}`);
  }
}

async function say(page, text) {
  await page.fill('#chat-input', text);
  await page.click('#send-message-btn');
}

function waitForMessage(page, text, wait = WAIT) {
  return page.waitForFunction((t) => [...document.querySelectorAll('#chat-history .chat-message.received')]
    .some((entry) => entry.textContent.includes(t)), text, wait);
}

/** Starts a room with the first user, the others join it; resolves once every pair's channels are open. */
async function meet(users) {
  const [first, ...others] = users;
  const code = await startRoom(first.page);
  for (const u of others) await joinRoom(u.page, code);
  await Promise.all(users.map((u) => waitForPeers(u.page, users.length - 1)));
  return code;
}

/** Peer records whose control channel is open, and how many peer connections the page made. */
function peerCounts(page) {
  return page.evaluate(() => ({
    open: [...moravelPage.peers.values()].filter((r) => r.controlChannel?.readyState === 'open').length,
    made: window.__peerConnectionsMade,
  }));
}

/** Waits until `count` peers have both their control and data channels open. */
function waitForOpenPeers(page, count, wait = WAIT) {
  return page.waitForFunction((n) => [...moravelPage.peers.values()]
    .filter((r) => r.controlChannel?.readyState === 'open' && r.dataChannel?.readyState === 'open').length === n, count, wait);
}

/** Waits until the page holds exactly `count` peer records, each with both channels open. */
function waitForPeers(page, count, wait = WAIT) {
  return page.waitForFunction((n) => moravelPage.peers.size === n && [...moravelPage.peers.values()]
    .every((r) => r.controlChannel?.readyState === 'open' && r.dataChannel?.readyState === 'open'), count, wait);
}

// The user accepts every file offered to them as soon as it is offered (an init script, so it
// holds across reloads): for steps about what happens once a file is accepted.
function acceptEveryOffer() {
  const acceptAll = () => {
    for (const button of document.querySelectorAll('#chat-history .offer[data-state="offered"] .accept-file')) button.click();
  };
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver(acceptAll).observe(document.getElementById('chat-history'), { childList: true });
  });
}
const ACCEPT_EVERY_OFFER = { content: `(${acceptEveryOffer})()` };

/** Clicks the Download `button` of a received file; resolves to { name, sha256, url } of what was saved. */
async function saveDownload(page, button, wait = WAIT) {
  const [download] = await Promise.all([page.waitForEvent('download', wait), button.click()]);
  const hash = crypto.createHash('sha256');
  for await (const part of await download.createReadStream()) hash.update(part);
  return { name: download.suggestedFilename(), sha256: hash.digest('hex'), url: download.url() };
}

/** Parts of received files the page holds in storage. */
function storedParts(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const open = indexedDB.open('moravel-files');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      if (!db.objectStoreNames.contains('parts')) { resolve(0); return; }
      const count = db.transaction('parts').objectStore('parts').count();
      count.onsuccess = () => resolve(count.result);
    };
  }));
}

module.exports = {
  storedParts, WAIT, countPeerConnections, waitForStatus, startRoom, joinRoom, meet, memberRows, waitForMemberStates, say,
  waitForMessage, peerCounts, waitForOpenPeers, waitForPeers, saveDownload, ACCEPT_EVERY_OFFER,
};
