'use strict';
// Engine.IO behaviour of the real server seen through raw HTTP and WebSocket requests: the
// refusals, heartbeat timing, upgrade, limits and CORS. Uses the bare echo endpoint of
// --protocol-test where a plain Engine.IO peer is needed.
const test = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { startServer } = require('../support/server');
const { request, pollingSession } = require('./http');

const SEP = '\x1e';

// The ping timeout is also how late a polling client's next request may be: on a loaded machine
// the test's own requests can lag a few hundred milliseconds.
async function withServer(t, args = []) {
  const server = await startServer(['--ping-interval', '300', '--ping-timeout', '1000', '--protocol-test', ...args]);
  t.after(() => server.stop());
  return server;
}

function openWs(url) {
  const ws = new WebSocket(url);
  const messages = [];
  const waiters = [];
  ws.on('message', (data, isBinary) => {
    messages.push(isBinary ? Buffer.from(data) : data.toString());
    waiters.splice(0).forEach((w) => w());
  });
  ws.closedPromise = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
  ws.on('error', () => {});
  ws.next = (timeoutMs = 3000) => new Promise((resolve, reject) => {
    const take = () => (messages.length ? (clearTimeout(timer), resolve(messages.shift()), true) : false);
    const timer = setTimeout(() => reject(new Error('no WebSocket message')), timeoutMs);
    if (!take()) waiters.push(take);
  });
  ws.opened = new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('unexpected-response', (_, res) => reject(Object.assign(new Error('refused'), { status: res.statusCode }))); });
  return ws;
}

function wsUrl(server, query, path = '/engine.io/') {
  return `${server.url.replace('http', 'ws')}${path}?${query}`;
}

test('handshake answers and refusals match the reference server', { timeout: 20000 }, async (t) => {
  const server = await withServer(t);
  const s = await pollingSession(server.url);
  assert.deepEqual(Object.keys(s.open), ['sid', 'upgrades', 'pingInterval', 'pingTimeout', 'maxPayload']);
  assert.deepEqual(s.open.upgrades, ['websocket']);
  assert.equal(s.open.pingInterval, 300);
  assert.equal(s.open.pingTimeout, 1000);
  assert.equal(s.open.maxPayload, 1000000);
  assert.equal(s.handshake.headers['content-type'], 'text/plain; charset=UTF-8');
  assert.equal(s.handshake.headers['access-control-allow-origin'], '*');

  const base = `${server.url}/socket.io/`;
  const refusals = [
    ['missing EIO', `${base}?transport=polling`, 'GET', 5, 'Unsupported protocol version'],
    ['EIO 3', `${base}?EIO=3&transport=polling`, 'GET', 5, 'Unsupported protocol version'],
    ['missing transport', `${base}?EIO=4`, 'GET', 0, 'Transport unknown'],
    ['unknown transport', `${base}?EIO=4&transport=flash`, 'GET', 0, 'Transport unknown'],
    ['POST handshake', `${base}?EIO=4&transport=polling`, 'POST', 2, 'Bad handshake method'],
    ['PUT handshake', `${base}?EIO=4&transport=polling`, 'PUT', 2, 'Bad handshake method'],
    ['unknown sid', `${base}?EIO=4&transport=polling&sid=nope`, 'GET', 1, 'Session ID unknown'],
    ['websocket without upgrade', `${base}?EIO=4&transport=websocket`, 'GET', 3, 'Bad request'],
  ];
  for (const [label, url, method, code, message] of refusals) {
    const r = await request(url, { method, body: method === 'GET' ? undefined : '40' });
    assert.equal(r.status, 400, label);
    assert.equal(r.headers['content-type'], 'application/json', label);
    assert.equal(r.headers['access-control-allow-origin'], '*', label);
    assert.deepEqual(JSON.parse(r.body), { code, message }, label);
  }

  // A refused WebSocket handshake gets the bare message.
  const refused = await request(`${base}?EIO=4&transport=websocket&sid=nope`, {
    headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' },
  });
  assert.equal(refused.status, 400);
  assert.equal(refused.body, 'Session ID unknown');

  // Closed sessions are unknown too.
  await s.post('1');
  const after = await s.get();
  assert.deepEqual([after.status, JSON.parse(after.body).code], [400, 1]);
  assert.equal((await request(`${server.url}/elsewhere`)).status, 404);
});

test('CORS: allow-origin on every answer and OPTIONS preflights', { timeout: 20000 }, async (t) => {
  const star = await withServer(t);
  const pre = await request(`${star.url}/socket.io/?EIO=4&transport=polling`, {
    method: 'OPTIONS',
    headers: { Origin: 'https://page.example', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type' },
  });
  assert.equal(pre.status, 204);
  assert.equal(pre.headers['access-control-allow-origin'], '*');
  assert.match(pre.headers['access-control-allow-methods'], /POST/);
  assert.equal(pre.headers['access-control-allow-headers'], 'content-type');

  const fixed = await withServer(t, ['--cors-origin', 'https://app.example']);
  const s = await pollingSession(fixed.url);
  assert.equal(s.handshake.headers['access-control-allow-origin'], 'https://app.example');
  const post = await s.post('40');
  assert.equal(post.headers['access-control-allow-origin'], 'https://app.example');
  assert.equal(post.body, 'ok');
});

test('polling: queued packets go out together within maxPayload; binary as b+Base64', { timeout: 20000 }, async (t) => {
  const server = await withServer(t, ['--max-payload', '1000']);
  const s = await pollingSession(server.url, '/engine.io/');
  assert.equal(s.open.maxPayload, 1000);
  const big = 'x'.repeat(400);
  assert.equal((await s.post(['4one', `4${big}`, `4${big}`].join(SEP))).body, 'ok');
  assert.equal((await s.post([`4${big}`, 'bAAEC/w==', '4two'].join(SEP))).body, 'ok');
  const first = await s.get();
  assert.equal(first.body, ['4one', `4${big}`, `4${big}`].join(SEP)); // a third 400-byte packet would pass 1000
  const second = await s.get();
  assert.equal(second.body, [`4${big}`, 'bAAEC/w==', '4two'].join(SEP));

  // A body above maxPayload is refused and ends the session.
  const tooBig = await s.post(`4${'y'.repeat(1200)}`);
  assert.equal(tooBig.status, 413);
  assert.equal((await s.get()).status, 400);

  // So does a WebSocket message above it.
  const ws = openWs(wsUrl(server, 'EIO=4&transport=websocket'));
  await ws.opened;
  assert.match(await ws.next(), /^0\{"sid":"[^"]+","upgrades":\[\],"pingInterval":300/);
  ws.send(`4${'z'.repeat(1200)}`);
  await ws.closedPromise;
});

test('heartbeat: ping after the interval, close after the timeout, with or without a waiting GET', { timeout: 20000 }, async (t) => {
  const server = await withServer(t);
  const waiting = await pollingSession(server.url, '/engine.io/');
  const ping = await waiting.get();
  const pingAt = Date.now() - waiting.handshakeAt;
  assert.equal(ping.body, '2');
  assert.ok(pingAt >= 280 && pingAt < 1000, `first ping after ${pingAt} ms`);
  // No pong: the next waiting GET gets the close packet pingTimeout later.
  const close = await waiting.get();
  const closeAt = Date.now() - waiting.handshakeAt;
  assert.equal(close.body, '1');
  assert.ok(closeAt >= 1280 && closeAt < 2500, `closed after ${closeAt} ms`);

  // A client that answers keeps its session through several rounds.
  const alive = await pollingSession(server.url, '/engine.io/');
  for (let i = 0; i < 4; i++) {
    assert.equal((await alive.get()).body, '2');
    assert.equal((await alive.post('3')).body, 'ok');
  }
  // One that never polls again is gone all the same.
  const idle = await pollingSession(server.url, '/engine.io/');
  await new Promise((r) => setTimeout(r, 2000));
  assert.equal((await idle.get()).status, 400);
});

test('two GETs at once: the second is refused, the first gets a close, the session ends', { timeout: 20000 }, async (t) => {
  const server = await withServer(t, ['--ping-interval', '5000']);
  const s = await pollingSession(server.url, '/engine.io/');
  const first = s.get();
  await new Promise((r) => setTimeout(r, 100));
  const second = await s.get();
  assert.equal(second.status, 400);
  assert.equal((await first).body, '1');
  assert.equal((await s.get()).status, 400);
});

test('a client close packet ends the session and releases the waiting GET with a noop', { timeout: 20000 }, async (t) => {
  const server = await withServer(t, ['--ping-interval', '5000']);
  const s = await pollingSession(server.url, '/engine.io/');
  const waiting = s.get();
  await new Promise((r) => setTimeout(r, 100));
  assert.equal((await s.post('1')).body, 'ok');
  assert.equal((await waiting).body, '6');
  assert.equal((await s.get()).status, 400);
});

test('bad packets close the session', { timeout: 20000 }, async (t) => {
  const server = await withServer(t, ['--ping-interval', '5000']);
  for (const body of ['9', '', `4a${SEP}x`, 'b!!', '2']) {
    const s = await pollingSession(server.url, '/engine.io/');
    await s.post(body);
    assert.equal((await s.get()).status, 400, JSON.stringify(body));
  }
  const s = await pollingSession(server.url, '/engine.io/');
  const r = await s.post('4a', { headers: { 'Content-Type': 'application/octet-stream' } });
  assert.equal(r.status, 400);
  assert.equal((await s.get()).status, 400);
});

test('upgrade: probe, the waiting GET gets a noop, then polling is refused and a second socket closed', { timeout: 20000 }, async (t) => {
  const server = await withServer(t, ['--ping-interval', '5000']);
  const s = await pollingSession(server.url, '/engine.io/');
  const waiting = s.get();
  await new Promise((r) => setTimeout(r, 100));
  const ws = openWs(wsUrl(server, `EIO=4&transport=websocket&sid=${s.sid}`));
  await ws.opened;
  ws.send('2probe');
  assert.equal(await ws.next(), '3probe');
  assert.equal((await waiting).body, '6');
  // Messages still travel on polling until the switch.
  await s.post('4before');
  assert.equal((await s.get()).body, '4before');
  ws.send('5');
  ws.send('4after');
  assert.equal(await ws.next(), '4after');
  ws.send(Buffer.from([0, 1, 2, 255]));
  assert.deepEqual(await ws.next(), Buffer.from([0, 1, 2, 255]));

  const refused = await s.get();
  assert.equal(refused.status, 400);
  assert.deepEqual(JSON.parse(refused.body), { code: 3, message: 'Bad request' });
  const second = openWs(wsUrl(server, `EIO=4&transport=websocket&sid=${s.sid}`));
  await second.closedPromise;
  // The upgraded socket carries on.
  ws.send('4still');
  assert.equal(await ws.next(), '4still');
  ws.close();
});

test('a probe socket that sends something else is closed and polling goes on', { timeout: 20000 }, async (t) => {
  const server = await withServer(t, ['--ping-interval', '5000']);
  const s = await pollingSession(server.url, '/engine.io/');
  const ws = openWs(wsUrl(server, `EIO=4&transport=websocket&sid=${s.sid}`));
  await ws.opened;
  ws.send('4hello');
  await ws.closedPromise;
  await s.post('4ok');
  assert.equal((await s.get()).body, '4ok');
});

test('the write queue is bounded: a client that does not read is closed', { timeout: 20000 }, async (t) => {
  const server = await withServer(t, ['--ping-interval', '5000', '--write-queue-limit', '100000']);
  // Below the bound everything waits for the next GET.
  const ok = await pollingSession(server.url, '/engine.io/');
  await ok.post(`4${'a'.repeat(60000)}`);
  assert.equal((await ok.get()).body.length, 60001);
  // Past it the session ends instead of growing without limit.
  const slow = await pollingSession(server.url, '/engine.io/');
  await slow.post(`4${'a'.repeat(60000)}`);
  await slow.post(`4${'b'.repeat(60000)}`);
  assert.equal((await slow.get()).status, 400);
});

test('echo endpoint exists only with --protocol-test', { timeout: 20000 }, async (t) => {
  const plain = await startServer([]);
  t.after(() => plain.stop());
  assert.equal((await request(`${plain.url}/engine.io/?EIO=4&transport=polling`)).status, 404);
});
