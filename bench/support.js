'use strict';
// Small pieces every benchmark script shares: command-line numbers and summary figures.

const args = process.argv.slice(2);

/** The number after `flag` on the command line (e.g. '--runs'), or `fallback`. */
function numberOption(flag, fallback) {
  const i = args.indexOf(flag);
  const value = i >= 0 ? Number(args[i + 1]) : NaN;
  return Number.isFinite(value) ? value : fallback;
}

/** Median; the mean of the two middle values for an even count. */
function median(values) {
  const s = [...values].sort((x, y) => x - y);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

/** MB/s with MB = 10^6 bytes. */
const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1000);

const delay = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs in a page: stamps, by the page's own clock, when each received file is announced and when
// its "Download" button appears, in window.__received.
function stampReceivedFiles() {
  window.__received = [];
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.nodeType !== 1) continue;
        if (node.matches('.chat-message.received[id^="transfer-"]')) {
          window.__received.push({ id: node.id, announced: performance.now(), done: null });
        } else if (node.matches('.act-area button')) {
          const entry = node.closest('.chat-message');
          const record = window.__received.find((r) => r.id === entry.id && r.done === null);
          if (record) record.done = performance.now();
        }
      }
    }
  }).observe(document.getElementById('chat-history'), { childList: true, subtree: true });
  return true;
}

module.exports = { numberOption, median, mbps, delay, stampReceivedFiles };
