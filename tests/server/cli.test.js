'use strict';
// The program's flags, exit statuses and TLS mode.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync, execFileSync } = require('node:child_process');
const { serverBinary } = require('../support/paths');
const { startServer } = require('../support/server');
const { connect, nextEvent } = require('./helpers');

function run(args) {
  return spawnSync(serverBinary, args, { encoding: 'utf8', timeout: 10000 });
}

test('--help and bad flags', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-cli-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const fifo = path.join(dir, 'fifo');
  execFileSync('mkfifo', [fifo]);
  const blankFirstLine = path.join(dir, 'blank');
  fs.writeFileSync(blankFirstLine, ' \t\nsecret on the second line\n');
  const help = run(['--help']);
  assert.equal(help.status, 0);
  assert.match(help.stdout, /--ping-interval/);
  assert.match(help.stdout, /--heartbeat-lifetime MS/);

  for (const [args, says] of [
    [['--bogus'], /unknown option '--bogus'/],
    [['--heartbeat-interval', '500'], /need --redis/],
    [['--redis', 'redis://127.0.0.1', '--heartbeat-lifetime', '1500'], /at least twice --heartbeat-interval/],
    [['--port', 'http'], /--port needs a number/],
    [['--port'], /--port needs a value/],
    [['--ping-timeout', '-5'], /--ping-timeout needs a positive number/],
    [['--host', 'not an address'], /--host needs an IP address/],
    [['--join-limit', '10'], /--join-limit needs COUNT\/SECONDS/],
    [['--request-limit', '0/60'], /--request-limit needs COUNT\/SECONDS/],
    [['--handshake-limit-per-address', '5'], /--handshake-limit-per-address needs COUNT\/SECONDS/],
    [['--connections-per-address', '0'], /--connections-per-address needs a positive number/],
    [['--max-connections', 'many'], /--max-connections needs a positive number/],
    [['--write-queue-total', '-1'], /--write-queue-total needs a positive number of bytes/],
    [['--http-write-timeout', '0'], /--http-write-timeout needs a number of milliseconds/],
    [['--tls-key', 'k.pem'], /--tls-cert and --tls-key must be given together/],
    [['--tls-cert', '/nonexistent/c.pem', '--tls-key', '/nonexistent/k.pem', '--port', '0'], /cannot load certificate/],
    [['--turn-url', 'http://relay.example', '--turn-secret-file', __filename], /--turn-url needs a turn: or turns: address/],
    [['--turn-url', 'turn:relay.example'], /--turn-url and --turn-secret-file must be given together/],
    [['--turn-url', 'turn:relay.example', '--turn-secret-file', '/nonexistent/secret', '--port', '0'], /cannot read a TURN secret/],
    [['--turn-url', 'turn:relay.example', '--turn-secret-file', '/dev/null', '--port', '0'], /cannot read a TURN secret/],
    // A directory threw an uncaught exception; a FIFO would block the start for good.
    [['--turn-url', 'turn:relay.example', '--turn-secret-file', os.tmpdir(), '--port', '0'], /cannot read a TURN secret/],
    [['--turn-url', 'turn:relay.example', '--turn-secret-file', fifo, '--port', '0'], /cannot read a TURN secret/],
    [['--turn-url', 'turn:relay.example', '--turn-secret-file', blankFirstLine, '--port', '0'], /cannot read a TURN secret/],
    [['--turn-url', 'turn:relay.example', '--turn-secret-file', __filename, '--turn-ttl', '0'], /--turn-ttl needs a number/],
  ]) {
    const r = run(args);
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, says, args.join(' '));
    assert.equal(r.stdout, '', args.join(' '));
  }
});

test('a taken port is reported and the program ends', { timeout: 15000 }, async (t) => {
  const first = await startServer([]);
  t.after(() => first.stop());
  const second = run(['--port', String(first.port)]);
  assert.equal(second.status, 1);
  assert.match(second.stderr, /cannot listen on 127\.0\.0\.1:\d+/);
});

test('TLS: https and wss with the given certificate', { timeout: 20000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-tls-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });

  const server = await startServer(['--tls-cert', cert, '--tls-key', key, '--ping-interval', '300', '--ping-timeout', '1000']);
  t.after(() => server.stop());
  assert.match(server.url, /^https:\/\/127\.0\.0\.1:\d+$/);

  const ca = fs.readFileSync(cert);
  for (const mode of ['polling', 'upgrade']) {
    const s = await connect(server.url, mode, { ca, rejectUnauthorized: false });
    s.emit('create-room');
    assert.match((await nextEvent(s, 'room-joined')).roomCode, /^[A-Z2-9]{6}$/);
    if (mode === 'upgrade') assert.equal(s.io.engine.transport.name, 'websocket');
    s.close();
  }
});
