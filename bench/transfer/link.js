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
  execFileSync('tc', ['qdisc', 'replace', 'dev', 'lo', 'root', 'tbf', 'rate', `${mbit}mbit`, 'burst', '256kb', 'latency', '50ms']);
  return `link ${mbit} Mbit/s`;
}

module.exports = { shapeLink };
