'use strict';
// `--link-mbit N`: a link of N Mbit/s between all the network namespace's endpoints, as between
// two homes, instead of the loopback's own speed. Every packet between the pages crosses the
// namespace's loopback, so the shaping sits there: a token bucket with 50 ms of queue, as a
// router's (netem is not in every kernel). Needs root in the namespace, which in-netns.sh gives.
const { execFileSync } = require('node:child_process');
const { numberOption } = require('../support');

/** Shapes the link if asked; returns how the run's link is described. */
function shapeLink() {
  const mbit = numberOption('--link-mbit', 0);
  if (!mbit) return 'loopback';
  // The bucket's depth adds to the queue, so it is kept to what the kernel's timer needs; a
  // packet longer than the bucket would never pass, so loopback takes an Ethernet MTU.
  execFileSync('ip', ['link', 'set', 'lo', 'mtu', '1500']);
  const burst = Math.max(32 * 1024, Math.ceil((mbit * 1e6) / 8 / 100));
  execFileSync('tc', ['qdisc', 'replace', 'dev', 'lo', 'root', 'tbf', 'rate', `${mbit}mbit`, 'burst', String(burst), 'latency', '50ms']);
  return `link ${mbit} Mbit/s`;
}

module.exports = { shapeLink };
