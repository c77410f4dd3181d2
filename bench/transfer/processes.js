'use strict';
// The browsers a benchmark has started and their renderers' memory, read from /proc.
const fs = require('node:fs');

const readProc = (pid, name) => fs.readFileSync(`/proc/${pid}/${name}`, 'utf8');

// Every process as { pid, parent, command line } (a zygote's children rewrite theirs into one string).
function listProcesses() {
  const processes = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      processes.push({ pid, parent: readProc(pid, 'stat').replace(/^.*\) /, '').split(' ')[1], line: readProc(pid, 'cmdline') });
    } catch {
      // The process ended while it was read.
    }
  }
  return processes;
}

// The browser processes this script has started, by pid.
const ownBrowsers = () => new Set(listProcesses()
  .filter((p) => p.parent === String(process.pid) && p.line.includes('chromium')).map((p) => p.pid));

/** The pids of `root` and of every process that descends from it, in `processes`. */
function familyOf(root, processes = listProcesses()) {
  const family = new Set([root]);
  for (let grown = true; grown;) {
    grown = false;
    for (const p of processes) {
      if (!family.has(p.pid) && family.has(p.parent)) { family.add(p.pid); grown = true; }
    }
  }
  return family;
}

/** Resident memory of the renderer processes that descend from the browser process `root`. */
function rendererMemoryOf(root) {
  const processes = listProcesses();
  const family = familyOf(root, processes);
  let total = 0;
  for (const p of processes) {
    if (!family.has(p.pid) || !p.line.includes('--type=renderer')) continue;
    try {
      total += Number(/VmRSS:\s+(\d+) kB/.exec(readProc(p.pid, 'status'))[1]) * 1024;
    } catch {
      // Gone meanwhile.
    }
  }
  return total;
}

module.exports = { listProcesses, familyOf, ownBrowsers, rendererMemoryOf };
