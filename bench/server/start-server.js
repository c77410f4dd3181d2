'use strict';
// Starts moravel-signal or the reference server on a free port; resolves once it listens.
const { spawn } = require('node:child_process');
const path = require('node:path');
const { serverBinary } = require('../../tests/support/paths');

// kind: 'reference'; 'moravel' with an optional thread count ('moravel:2'); or 'baseline', an
// older build of moravel-signal (at options.baselineBinary, from before --threads and
// --message-limit) to compare memory with. extra: more flags for moravel-signal; options.cpus:
// the CPUs (a taskset list such as '0,1') the server may run on.
function startServer(kind, extra = [], options = {}) {
  const [name, threads] = kind.split(':');
  // Every load client comes from 127.0.0.1 and a room's creator sends hundreds of offers a
  // second: lift the per-address and per-connection limits meant for the internet.
  const lifted = ['--host', '127.0.0.1', '--port', '0', '--connections-per-address', '1000000',
    '--handshake-limit-per-address', '1000000/1', '--join-limit-per-address', '1000000/1',
    '--join-limit', '1000000/1'];
  let [cmd, argv] = [process.execPath, [path.join(__dirname, 'reference-server.js'), '--port', '0']];
  if (name === 'moravel') {
    [cmd, argv] = [serverBinary, [...lifted, '--message-limit', '1000000/1',
      ...(threads ? ['--threads', threads] : []), ...extra]];
  } else if (name === 'baseline') {
    [cmd, argv] = [options.baselineBinary, [...lifted, ...extra]];
  }
  if (options.cpus) [cmd, argv] = ['taskset', ['-c', options.cpus, cmd, ...argv]];
  const child = spawn(cmd, argv, { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/[^\s:]+:(\d+))/.exec(out);
      if (m) resolve({ child, url: m[1], port: m[2] });
    });
    child.on('exit', (code) => reject(new Error(`${kind} exited with ${code}`)));
  });
}

module.exports = { startServer };
