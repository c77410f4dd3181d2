'use strict';
// CPU time of every thread of the browsers a benchmark has started, read from /proc: where a
// transfer's work goes across processes (the page's renderer, the browser process's storage and
// file threads, the network service), which the pages' own DevTools metrics cannot see.
const fs = require('node:fs');

const TICK_MS = 10; // USER_HZ is 100 on Linux

const read = (p) => fs.readFileSync(p, 'utf8');
// Fields after the command name in a stat line: [0] state, [1] parent, ... [11] utime, [12] stime.
const statFields = (text) => text.slice(text.lastIndexOf(')') + 2).split(' ');

function processKind(pid) {
  const line = read(`/proc/${pid}/cmdline`);
  const type = /--type=([a-z-]+)/.exec(line);
  if (!type) return line.includes('chromium') ? 'browser' : null;
  const sub = /--utility-sub-type=([\w.]+)/.exec(line);
  return sub ? `utility:${sub[1].replace(/^.*\./, '')}` : type[1];
}

/** CPU ms by "process kind / thread name" over every process descending from this one. */
function cpuByThread() {
  const parents = new Map();
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try { parents.set(pid, statFields(read(`/proc/${pid}/stat`))[1]); } catch { /* gone */ }
  }
  const family = new Set([String(process.pid)]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, parent] of parents) {
      if (!family.has(pid) && family.has(parent)) { family.add(pid); grown = true; }
    }
  }
  family.delete(String(process.pid));
  // Each browser by its order of start, so that two browsers' threads stay apart.
  const roots = [...family].filter((pid) => parents.get(pid) === String(process.pid)).sort((a, b) => a - b);
  const rootOf = (pid) => { while (parents.get(pid) !== String(process.pid)) pid = parents.get(pid); return pid; };
  const totals = new Map();
  for (const pid of family) {
    try {
      const kind = processKind(pid);
      if (!kind) continue;
      const browser = roots.length > 1 ? `${roots.indexOf(rootOf(pid)) + 1}:` : '';
      for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
        const name = read(`/proc/${pid}/task/${tid}/comm`).trim().replace(/\d+$/, '#');
        const f = statFields(read(`/proc/${pid}/task/${tid}/stat`));
        const key = `${browser}${kind} / ${name}`;
        totals.set(key, (totals.get(key) || 0) + (Number(f[11]) + Number(f[12])) * TICK_MS);
      }
    } catch {
      // The process or thread ended while it was read.
    }
  }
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

module.exports = { cpuByThread, withCpu, totalOf };
