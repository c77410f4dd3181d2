'use strict';
// Starts coturn (Debian's turnserver) with shared-secret credentials, as deployed beside the
// signalling server, on a free port of the given address; stops it again.
const crypto = require('node:crypto');
const dgram = require('node:dgram');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { freePort, startDaemon } = require('./daemon');

// A TURN server answers a STUN binding request; that is the readiness signal.
function answersBinding(address, port) {
  return new Promise((resolve) => {
    const socket = dgram.createSocket('udp4');
    const request = Buffer.alloc(20);
    request.writeUInt16BE(0x0001, 0);
    request.writeUInt32BE(0x2112a442, 4);
    crypto.randomBytes(12).copy(request, 8);
    const timer = setTimeout(() => { socket.close(); resolve(false); }, 200);
    socket.on('message', () => { clearTimeout(timer); socket.close(); resolve(true); });
    socket.send(request, port, address);
  });
}

/** Resolves to { url, secret, secretFile, stop() } once coturn answers on `address`. */
async function startCoturn(address, { timeoutMs = 10000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-coturn-'));
  const secret = crypto.randomBytes(24).toString('hex');
  const secretFile = path.join(dir, 'turn-secret');
  fs.writeFileSync(secretFile, secret + '\n', { mode: 0o600 });
  const port = await freePort(address);
  const config = path.join(dir, 'turnserver.conf');
  fs.writeFileSync(config, [
    `listening-ip=${address}`, `relay-ip=${address}`, `listening-port=${port}`,
    'min-port=40000', 'max-port=40999',
    'use-auth-secret', `static-auth-secret=${secret}`, 'realm=moravel.test',
    'fingerprint', 'no-tls', 'no-dtls', 'no-cli', 'no-multicast-peers',
    `pidfile=${path.join(dir, 'turnserver.pid')}`, `userdb=${path.join(dir, 'turndb')}`,
    'log-file=stdout', 'simple-log', '',
  ].join('\n'), { mode: 0o600 });
  const turn = startDaemon('turnserver', ['-c', config]);
  const stop = async () => {
    await turn.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  const deadline = Date.now() + timeoutMs;
  while (!(await answersBinding(address, port))) {
    if (turn.child.exitCode !== null || Date.now() > deadline) {
      await stop();
      throw new Error(`coturn did not start: ${turn.log()}`);
    }
  }
  return { url: `turn:${address}:${port}?transport=udp`, port, secret, secretFile, log: turn.log, stop };
}

module.exports = { startCoturn };
