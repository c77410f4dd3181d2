'use strict';
// Limits per network: the hosts of one IPv6 /64 (or of a coarser prefix, by flag) share one
// address's budget, so many addresses of one network guess no faster than one.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { startServer } = require('../support/server');
const { rawClient } = require('./raw');

const SERVER = 'fd00:33:0:1::1';
const HOSTS = ['fd00:33:0:1::a', 'fd00:33:0:1::b', 'fd00:33:0:1:ffff::c'];
const NEIGHBOUR = 'fd00:33:0:2::a'; // another /64 of the same /48

// The test network's own namespace (scripts/in-netns.sh) lets it give loopback these addresses.
function addAddresses() {
  for (const address of [SERVER, ...HOSTS, NEIGHBOUR]) {
    try {
      execFileSync('ip', ['-6', 'addr', 'add', `${address}/128`, 'dev', 'lo', 'nodad'], { stdio: 'pipe' });
    } catch (e) {
      if (!/File exists/.test(e.stderr)) throw new Error(`cannot add ${address} to lo: ${e.stderr}`, { cause: e });
    }
  }
}

/** Sends `count` join-room guesses from `localAddress`; resolves to how many were rate-limited. */
async function guesses(url, localAddress, count) {
  const raw = await rawClient(url, { localAddress });
  let limited = 0;
  for (let id = 0; id < count; id++) {
    raw.send(`42${id}${JSON.stringify(['join-room', 'ZZZZZZ'])}`);
    const answer = JSON.parse((await raw.nextFrame((f) => typeof f === 'string' && f.startsWith(`43${id}[`))).slice(`43${id}`.length));
    if (answer[0]?.error === 'rate-limited') limited++;
  }
  raw.close();
  return limited;
}

test('the hosts of one network share its per-address limits; --ipv6-prefix widens the network', { timeout: 30000 }, async (t) => {
  addAddresses();
  for (const [prefix, neighbourShares] of [[64, false], [48, true]]) {
    const server = await startServer(['--join-limit-per-address', '4/600', '--join-limit', '100/10',
      '--ipv6-prefix', String(prefix)], { host: SERVER });
    t.after(() => server.stop());
    // Three hosts of one /64, four guesses each: four answered in all, the rest rate-limited.
    let limited = 0;
    for (const host of HOSTS) limited += await guesses(server.url, host, 4);
    assert.equal(limited, 8, `/${prefix}: guesses refused from one /64`);
    // The next /64 has its own share, unless the prefix takes it in.
    assert.equal(await guesses(server.url, NEIGHBOUR, 2), neighbourShares ? 2 : 0, `/${prefix}: the neighbouring /64`);
  }
});
