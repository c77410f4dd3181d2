'use strict';
// A Socket.IO proxy between client pages and the real signalling server, standing in for a
// server that misbehaves. Long-polling passes through untouched; once a page has moved to
// WebSocket, each event it emits is offered to `proxy.divert`, which may keep it from the
// server, and `proxy.inject` delivers an event to a page as if the server had sent it.
const http = require('node:http');
const { WebSocketServer, WebSocket } = require('ws');

// A Socket.IO event without an acknowledgement, in an Engine.IO message: 4 (message) 2 (event).
const EVENT_PREFIX = '42';
// The client's last step of the move from long-polling to WebSocket.
const UPGRADE_PACKET = '5';
// The server's answer to the connect of the main namespace carries the connection's id.
const CONNECT_ANSWER = /^40(\{.*\})$/s;
// Packets in one long-polling body are separated by this character.
const RECORD_SEPARATOR = '\x1e';

function engineSidOf(url) {
  return new URL(url, 'http://proxy').searchParams.get('sid');
}

function parseEvent(text) {
  if (!text.startsWith(`${EVENT_PREFIX}[`)) return null;
  try {
    const [name, arg] = JSON.parse(text.slice(EVENT_PREFIX.length));
    return typeof name === 'string' ? { name, arg } : null;
  } catch {
    return null;
  }
}

/**
 * Starts the proxy on 127.0.0.1 in front of `serverUrl`. Resolves to
 * { url, divert, inject(socketId, name, arg), whenUpgraded(socketId), eventsSeen, close() }:
 * `divert({ from, name, arg })` returns true to keep an event from the server (by default every
 * event passes), and `eventsSeen` counts the events that came over WebSocket, by name.
 */
function startSignalProxy(serverUrl) {
  const target = new URL(serverUrl);
  const socketIdOfEngine = new Map();
  const links = new Set();
  const upgradeWaiters = [];
  const proxy = { url: null, divert: () => false, eventsSeen: {} };

  function learnSocketId(engineSid, packet) {
    const match = CONNECT_ANSWER.exec(packet);
    if (match && engineSid) socketIdOfEngine.set(engineSid, JSON.parse(match[1]).sid);
  }

  function linkOf(socketId) {
    for (const link of links) {
      if (link.upgraded && socketIdOfEngine.get(link.engineSid) === socketId) return link;
    }
    return null;
  }

  function wakeUpgradeWaiters() {
    for (const waiter of [...upgradeWaiters]) {
      if (!linkOf(waiter.socketId)) continue;
      upgradeWaiters.splice(upgradeWaiters.indexOf(waiter), 1);
      waiter.resolve();
    }
  }

  // Long-polling: forwarded as it is, with the answer read whole to learn connection ids.
  function forwardRequest(req, res) {
    const headers = { ...req.headers, host: target.host };
    delete headers['accept-encoding'];
    const upstream = http.request({
      host: target.hostname, port: target.port, method: req.method, path: req.url, headers,
    }, (answer) => {
      const parts = [];
      answer.on('data', (part) => parts.push(part));
      answer.on('end', () => {
        const body = Buffer.concat(parts);
        for (const packet of body.toString('utf8').split(RECORD_SEPARATOR)) learnSocketId(engineSidOf(req.url), packet);
        res.writeHead(answer.statusCode, answer.headers);
        res.end(body);
      });
    });
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  }

  function fromPage(link, data, isBinary) {
    if (isBinary) return false;
    const text = data.toString('utf8');
    if (text === UPGRADE_PACKET) {
      link.upgraded = true;
      wakeUpgradeWaiters();
    }
    const event = parseEvent(text);
    if (!event) return false;
    proxy.eventsSeen[event.name] = (proxy.eventsSeen[event.name] || 0) + 1;
    return proxy.divert({ from: socketIdOfEngine.get(link.engineSid), ...event }) === true;
  }

  function linkPage(pageSocket, req) {
    const link = { engineSid: engineSidOf(req.url), upgraded: false, pageSocket };
    links.add(link);
    const serverSocket = new WebSocket(`ws://${target.host}${req.url}`, { headers: { origin: req.headers.origin || '' } });
    const early = [];
    pageSocket.on('message', (data, isBinary) => {
      if (fromPage(link, data, isBinary)) return;
      const frame = isBinary ? data : data.toString('utf8');
      if (serverSocket.readyState === WebSocket.OPEN) serverSocket.send(frame);
      else early.push(frame);
    });
    serverSocket.on('open', () => { for (const frame of early.splice(0)) serverSocket.send(frame); });
    serverSocket.on('message', (data, isBinary) => {
      if (!isBinary) learnSocketId(link.engineSid, data.toString('utf8'));
      pageSocket.send(isBinary ? data : data.toString('utf8'));
    });
    const end = () => {
      links.delete(link);
      pageSocket.terminate();
      serverSocket.terminate();
    };
    pageSocket.on('close', end);
    serverSocket.on('close', end);
    pageSocket.on('error', end);
    serverSocket.on('error', end);
  }

  const server = http.createServer(forwardRequest);
  const sockets = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    sockets.handleUpgrade(req, socket, head, (pageSocket) => linkPage(pageSocket, req));
  });

  /** Delivers the event to the page whose connection id is `socketId`; false if it is not on WebSocket. */
  proxy.inject = (socketId, name, arg) => {
    const link = linkOf(socketId);
    if (!link) return false;
    link.pageSocket.send(EVENT_PREFIX + JSON.stringify([name, arg]));
    return true;
  };
  /** Resolves once the page with connection id `socketId` talks over WebSocket. */
  proxy.whenUpgraded = (socketId) => new Promise((resolve) => {
    upgradeWaiters.push({ socketId, resolve });
    wakeUpgradeWaiters();
  });
  proxy.close = () => new Promise((resolve) => {
    for (const link of links) link.pageSocket.terminate();
    sockets.close();
    server.close(() => resolve());
  });

  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      proxy.url = `http://127.0.0.1:${server.address().port}`;
      resolve(proxy);
    });
  });
}

module.exports = { startSignalProxy };
