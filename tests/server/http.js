'use strict';
// Plain HTTP requests and a hand-driven Engine.IO polling session.
const http = require('node:http');
const https = require('node:https');

/** One request on a fresh connection (from `localAddress` if given, e.g. 127.0.0.2); resolves with { status, headers, body } (body as text). */
function request(url, { method = 'GET', body, headers = {}, timeoutMs = 5000, localAddress } = {}) {
  const lib = url.startsWith('https') ? https : http;
  return new Promise((resolve, reject) => {
    const req = lib.request(url, { method, headers, agent: false, rejectUnauthorized: false, localAddress }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }));
    });
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`${method} ${url} timed out`)));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

/** Starts a polling session at `path`; get() and post() carry its sid. */
async function pollingSession(baseUrl, path = '/socket.io/') {
  const handshake = await request(`${baseUrl}${path}?EIO=4&transport=polling`);
  if (handshake.status !== 200 || handshake.body[0] !== '0') {
    throw new Error(`handshake failed: ${handshake.status} ${handshake.body}`);
  }
  const open = JSON.parse(handshake.body.slice(1));
  const url = `${baseUrl}${path}?EIO=4&transport=polling&sid=${encodeURIComponent(open.sid)}`;
  return {
    open,
    sid: open.sid,
    url,
    handshakeAt: Date.now(),
    handshake,
    get: (options) => request(url, options),
    post: (body, options = {}) => request(url, { method: 'POST', body, ...options }),
  };
}

module.exports = { request, pollingSession };
