'use strict';
// Runs a test file again inside a network namespace of its own that has only loopback: no
// route and no reachable name server, so a start that waited on the network would show it.
// The suite's own namespace has a default route (for WebRTC), which these tests must not have.
const { spawn } = require('node:child_process');
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');

const MARK = 'MORAVEL_NO_ROUTE_NAMESPACE';

function insideNoRouteNamespace() {
  return process.env[MARK] === '1';
}

function runInNewNamespace(file, timeoutMs) {
  // A fresh test run of its own, not a child of the runner that started this file.
  const env = { ...process.env, [MARK]: '1' };
  delete env.NODE_TEST_CONTEXT;
  return new Promise((resolve) => {
    const child = spawn('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$@"', 'no-route',
      process.execPath, '--test', '--test-reporter=spec', file], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, output }); });
  });
}

/**
 * Defines the suite `name` with `body` when already inside such a namespace; otherwise defines
 * one test that runs this file there and passes when every test inside passed.
 */
function describeWithoutRoute(file, name, { timeout }, body) {
  if (insideNoRouteNamespace()) {
    describe(name, { timeout }, body);
    return;
  }
  it(`${name} (in a namespace with no route and no name server)`, { timeout: timeout + 10000 }, async () => {
    const run = await runInNewNamespace(file, timeout + 5000);
    assert.equal(run.code, 0, `inner run ended with ${run.code ?? run.signal}:\n${run.output}`);
    assert.match(run.output, /ℹ pass [1-9]/, run.output);
    assert.match(run.output, /ℹ fail 0/, run.output);
  });
}

module.exports = { describeWithoutRoute, insideNoRouteNamespace };
