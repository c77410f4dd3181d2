'use strict';
// Starts moravel-signal or the reference server on a free port; resolves once it listens.
const { spawn } = require('node:child_process');
const path = require('node:path');
const { serverBinary } = require('../../tests/support/paths');

function startServer(kind) {
  const [cmd, argv] = kind === 'moravel'
    // Every load client comes from 127.0.0.1: lift the per-address caps meant for the internet.
    ? [serverBinary, ['--host', '127.0.0.1', '--port', '0', '--connections-per-address', '1000000',
      '--handshake-limit-per-address', '1000000/1']]
    : [process.execPath, [path.join(__dirname, 'reference-server.js'), '--port', '0']];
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
