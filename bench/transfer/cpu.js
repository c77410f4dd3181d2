'use strict';
// CPU time of every thread of the browsers a benchmark has started, read from /proc: where a
// transfer's work goes across processes (the page's renderer, the browser process's storage and
// file threads, the network service), which the pages' own DevTools metrics cannot see.
const fs = require('node:fs');
const { listProcesses, familyOf, ownBrowsers } = require('./processes');

const TICK_MS = 10; // USER_HZ is 100 on Linux

const read = (p) => fs.readFileSync(p, 'utf8');
// Fields after the command name in a stat line: [11] utime, [12] stime.
const statFields = (text) => text.slice(text.lastIndexOf(')') + 2).split(' ');

function processKind(line) {
  const type = /--type=([a-z-]+)/.exec(line);
  if (!type) return 'browser';
  const sub = /--utility-sub-type=([\w.]+)/.exec(line);
  return sub ? `utility:${sub[1].replace(/^.*\./, '')}` : type[1];
}

/** CPU ms by "browser: process kind / thread name" over the browsers this process started. */
function cpuByThread() {
  const processes = listProcesses();
  const lines = new Map(processes.map((p) => [p.pid, p.line]));
  // Each browser by its order of start, so that two browsers' threads stay apart.
  const browsers = [...ownBrowsers()].sort((a, b) => a - b);
  const totals = new Map();
  browsers.forEach((root, i) => {
    const prefix = browsers.length > 1 ? `${i + 1}:` : '';
    for (const pid of familyOf(root, processes)) {
      try {
        const kind = processKind(lines.get(pid));
        for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
          const name = read(`/proc/${pid}/task/${tid}/comm`).trim().replace(/\d+$/, '#');
          const f = statFields(read(`/proc/${pid}/task/${tid}/stat`));
          const key = `${prefix}${kind} / ${name}`;
          totals.set(key, (totals.get(key) || 0) + (Number(f[11]) + Number(f[12])) * TICK_MS);
        }
      } catch {
        // The process or thread ended while it was read.
      }
    }
  });
  return totals;
}

// This network namespace's UDP counters: datagrams received, and those dropped for a full
// socket buffer (each one a packet that the data channel must send again).
function udpCounters() {
  const lines = read('/proc/net/snmp').split('\n').filter((l) => l.startsWith('Udp:'));
  const [names, values] = lines.map((l) => l.trim().split(/\s+/).slice(1));
  const at = (name) => Number(values[names.indexOf(name)]);
  return { 'udp / datagrams in': at('InDatagrams'), 'udp / dropped, buffer full': at('RcvbufErrors') };
}

/**
 * Runs `work` and resolves to [its result, CPU ms by thread meanwhile]; the UDP counters'
 * growth rides along under keys of their own ("udp / ...").
 */
async function withCpu(work) {
  const before = new Map([...cpuByThread(), ...Object.entries(udpCounters())]);
  const result = await work();
  const after = new Map([...cpuByThread(), ...Object.entries(udpCounters())]);
  const spent = new Map();
  for (const [key, ms] of after) {
    const d = ms - (before.get(key) || 0);
    if (d > 0) spent.set(key, d);
  }
  return [result, spent];
}

const totalOf = (spent) => [...spent].filter(([key]) => !key.startsWith('udp /')).reduce((a, [, ms]) => a + ms, 0);

module.exports = { withCpu, totalOf };
