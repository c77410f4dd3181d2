'use strict';
// A hand-driven Engine.IO/Socket.IO client over WebSocket, for what socket.io-client will not send.
const WebSocket = require('ws');

/** Opens a WebSocket session, joins "/" and resolves with a small driver. */
function rawClient(baseUrl, { path = '/socket.io/', connect = true, localAddress } = {}) {
  const url = `${baseUrl.replace(/^http/, 'ws')}${path}?EIO=4&transport=websocket`;
  const ws = new WebSocket(url, { localAddress });
  const frames = [];
  const waiters = [];
  let closed = false;
  const closeWaiters = [];
  ws.on('message', (data, isBinary) => {
    const frame = isBinary ? Buffer.from(data) : data.toString();
    if (frame === '2') { ws.send('3'); return; } // answer heartbeats
    frames.push(frame);
    for (const w of [...waiters]) w();
  });
  ws.on('close', () => { closed = true; closeWaiters.splice(0).forEach((f) => f(true)); });
  ws.on('error', () => {});

  function nextFrame(match = () => true, timeoutMs = 3000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const i = frames.findIndex(match);
        if (i < 0) return false;
        const [f] = frames.splice(i, 1);
        waiters.splice(waiters.indexOf(check), 1);
        clearTimeout(timer);
        resolve(f);
        return true;
      };
      const timer = setTimeout(() => {
        waiters.splice(waiters.indexOf(check), 1);
        reject(new Error(`no matching frame within ${timeoutMs} ms; have ${JSON.stringify(frames)}`));
      }, timeoutMs);
      waiters.push(check);
      check();
    });
  }

  const driver = {
    ws,
    sid: null,
    frames,
    nextFrame,
    send: (frame) => ws.send(frame),
    async nextEvent(name, timeoutMs) {
      const f = await nextFrame((x) => typeof x === 'string' && x.startsWith(`42["${name}"`), timeoutMs);
      return JSON.parse(f.slice(2));
    },
    isClosed: () => closed,
    closed(timeoutMs = 3000) {
      if (closed) return Promise.resolve(true);
      return new Promise((resolve) => {
        closeWaiters.push(resolve);
        setTimeout(() => resolve(false), timeoutMs);
      });
    },
    close: () => ws.close(),
  };

  return new Promise((resolve, reject) => {
    ws.once('error', reject);
    ws.once('open', async () => {
      try {
        const open = await nextFrame();
        driver.open = JSON.parse(open.slice(1));
        if (connect) {
          ws.send('40');
          const answer = await nextFrame((f) => typeof f === 'string' && f.startsWith('40'));
          driver.sid = JSON.parse(answer.slice(2)).sid;
        }
        resolve(driver);
      } catch (e) { reject(e); }
    });
  });
}

module.exports = { rawClient };
