'use strict';
// A small internet inside the test's own network namespace. The test's namespace is the public
// side: the signalling server, the TURN relay and the page server listen on PUBLIC_ADDRESS there.
// Each home is a namespace of its own behind a router namespace that masquerades it with random
// ports; the public side drops everything between the two routers, so two homes have no direct
// path to each other and reach one another only through the relay. Namespaces are held by
// `sleep` processes of the test's own and named by their process ids, never by global names.
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchBrowser, CHROMIUM } = require('./browser');

const PUBLIC_ADDRESS = '203.0.113.10';

const holders = new Set();
process.on('exit', () => { for (const holder of holders) holder.kill('SIGKILL'); });

function run(command, args) {
  execFileSync(command, args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

/** Runs `ip`, `iptables` or `sh` inside the namespace held by `pid` (the test's own when null). */
function inNamespace(pid, command, args) {
  if (pid === null) run(command, args);
  else run('nsenter', ['-t', String(pid), '-n', command, ...args]);
}

function newNamespace() {
  const holder = spawn('unshare', ['-n', 'sleep', 'infinity'], { stdio: 'ignore' });
  holders.add(holder);
  holder.once('exit', () => holders.delete(holder));
  // unshare enters the new namespace and then becomes `sleep`; wait until it has.
  const own = fs.readlinkSync('/proc/self/ns/net');
  for (let i = 0; i < 200; i += 1) {
    try {
      if (fs.readlinkSync(`/proc/${holder.pid}/ns/net`) !== own
        && fs.readFileSync(`/proc/${holder.pid}/comm`, 'utf8').trim() === 'sleep') return holder;
    } catch {
      // Not there yet.
    }
    execFileSync('sleep', ['0.01']);
  }
  throw new Error('network namespace did not come up');
}

const forwarding = (pid) => inNamespace(pid, 'sh', ['-c', 'echo 1 > /proc/sys/net/ipv4/ip_forward']);

// No IPv6 on the links: a link-local address finishing duplicate detection after a browser has
// started is a network change to Chromium, which then aborts the requests under way.
function upWithoutIpv6(pid, device) {
  const flag = `/proc/sys/net/ipv6/conf/${device}/disable_ipv6`;
  inNamespace(pid, 'sh', ['-c', `[ ! -w ${flag} ] || echo 1 > ${flag}`]);
  inNamespace(pid, 'ip', ['link', 'set', device, 'up']);
}

/** Builds the public side and `homes` homes; resolves to { homes, cut(i), restore(i), close() }. */
function buildNatNetwork(homes = 2) {
  inNamespace(null, 'ip', ['link', 'set', 'lo', 'up']);
  inNamespace(null, 'ip', ['addr', 'replace', `${PUBLIC_ADDRESS}/32`, 'dev', 'lo']);
  forwarding(null);
  const made = [];
  for (let i = 1; i <= homes; i += 1) {
    const router = newNamespace();
    const home = newNamespace();
    const publicSide = `198.51.100.${4 * i - 3}`;
    const wan = `198.51.100.${4 * i - 2}`;
    // Public side <-> router.
    inNamespace(null, 'ip', ['link', 'add', `pub${i}`, 'type', 'veth', 'peer', 'name', 'wan']);
    inNamespace(null, 'ip', ['link', 'set', 'wan', 'netns', String(router.pid)]);
    inNamespace(null, 'ip', ['addr', 'add', `${publicSide}/30`, 'dev', `pub${i}`]);
    upWithoutIpv6(null, `pub${i}`);
    inNamespace(router.pid, 'ip', ['link', 'set', 'lo', 'up']);
    inNamespace(router.pid, 'ip', ['addr', 'add', `${wan}/30`, 'dev', 'wan']);
    upWithoutIpv6(router.pid, 'wan');
    inNamespace(router.pid, 'ip', ['route', 'add', 'default', 'via', publicSide]);
    forwarding(router.pid);
    // Router <-> home; every home uses the same private addresses, as homes do.
    inNamespace(router.pid, 'ip', ['link', 'add', 'lan', 'type', 'veth', 'peer', 'name', 'eth0']);
    inNamespace(router.pid, 'ip', ['link', 'set', 'eth0', 'netns', String(home.pid)]);
    inNamespace(router.pid, 'ip', ['addr', 'add', '192.168.1.1/24', 'dev', 'lan']);
    upWithoutIpv6(router.pid, 'lan');
    inNamespace(router.pid, 'iptables', ['-t', 'nat', '-A', 'POSTROUTING', '-o', 'wan', '-j', 'MASQUERADE', '--random-fully']);
    inNamespace(home.pid, 'ip', ['link', 'set', 'lo', 'up']);
    inNamespace(home.pid, 'ip', ['addr', 'add', '192.168.1.2/24', 'dev', 'eth0']);
    upWithoutIpv6(home.pid, 'eth0');
    inNamespace(home.pid, 'ip', ['route', 'add', 'default', 'via', '192.168.1.1']);
    made.push({ router, home, pid: home.pid, wan });
  }
  // No direct path between homes: whatever goes from one router to another is dropped.
  for (let i = 1; i <= homes; i += 1) {
    for (let j = 1; j <= homes; j += 1) {
      if (i !== j) inNamespace(null, 'iptables', ['-A', 'FORWARD', '-i', `pub${i}`, '-o', `pub${j}`, '-j', 'DROP']);
    }
  }
  const cutRules = (i) => [['INPUT', '-i', `pub${i}`, '-j', 'DROP'], ['OUTPUT', '-o', `pub${i}`, '-j', 'DROP']];
  return {
    homes: made,
    /** Cuts home `i` (1-based) off the public side: nothing in, nothing out. */
    cut(i) { for (const rule of cutRules(i)) inNamespace(null, 'iptables', ['-I', ...rule]); },
    restore(i) { for (const rule of cutRules(i)) inNamespace(null, 'iptables', ['-D', ...rule]); },
    close() {
      for (const { router, home } of made) { home.kill('SIGKILL'); router.kill('SIGKILL'); }
      for (let i = 1; i <= homes; i += 1) {
        try { inNamespace(null, 'ip', ['link', 'del', `pub${i}`]); } catch { /* went with its namespace */ }
      }
      try { inNamespace(null, 'iptables', ['-F', 'FORWARD']); } catch { /* nothing to flush */ }
    },
  };
}

/**
 * Headless Chromium inside the home namespace held by `pid`. playwright-core launches a small
 * executable that starts Chromium there, and speaks to it over the inherited pipe; the
 * executable goes when the browser closes.
 */
async function launchBrowserAtHome(pid) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-home-'));
  const remove = () => fs.rmSync(dir, { recursive: true, force: true });
  const wrapper = path.join(dir, 'chromium');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec nsenter -t ${pid} -n ${CHROMIUM} "$@"\n`, { mode: 0o755 });
  try {
    const browser = await launchBrowser([], { executablePath: wrapper });
    browser.once('disconnected', remove);
    return browser;
  } catch (error) {
    remove();
    throw error;
  }
}

module.exports = { buildNatNetwork, launchBrowserAtHome, PUBLIC_ADDRESS };
