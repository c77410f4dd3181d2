'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { Server } = require('socket.io');
const { io } = require('socket.io-client');
const { startClient } = require('./client-harness');
const { installClock } = require('./mesh-fakes');

const EVENTS_FROM_SERVICE = [
  'connect', 'disconnect', 'connect_error', 'ice-servers', 'friend-added-notify', 'room-joined', 'room-update', 'receive-invite',
  'peer-joined', 'offer-received', 'answer-received', 'ice-candidate-received', 'peer-left',
];

test('start-up: identifier, then the connection with every handler, then wiring', async () => {
  const c = await startClient({ storage: { Moravel_user_id: 'M-OWN01' } });
  assert.equal(c.socket.url, 'http://127.0.0.1:3999');
  assert.deepEqual([...c.socket.handlers.keys()].sort(), [...EVENTS_FROM_SERVICE].sort());
  assert.equal(c.status(), 'Connecting...');
  assert.deepEqual(c.socket.emitted, [], 'nothing is sent before the connection is up');
  c.close();
});

test('the page\'s connection settings in the real Socket.IO client: long-polling first, then WebSocket; back after a drop', { timeout: 30000 }, async (t) => {
  const c = await startClient({ storage: { Moravel_user_id: 'M-OWN01' } });
  const options = { ...c.socket.options, transports: [...c.socket.options.transports] };
  c.close();
  const httpServer = http.createServer();
  const links = new Set();
  httpServer.on('connection', (link) => {
    links.add(link);
    link.once('close', () => links.delete(link));
  });
  const service = new Server(httpServer);
  await new Promise((resolve) => httpServer.listen(0, '127.0.0.1', resolve));
  const socket = io(`http://127.0.0.1:${httpServer.address().port}`, options);
  t.after(() => {
    socket.close();
    service.close();
  });
  const connected = () => new Promise((resolve) => socket.once('connect', () => resolve(socket.io.engine.transport.name)));
  const upgraded = () => new Promise((resolve) => socket.io.engine.once('upgrade', (transport) => resolve(transport.name)));

  assert.equal(await connected(), 'polling', 'a network that lets only plain HTTP through still connects');
  assert.equal(await upgraded(), 'websocket');
  // Every connection is cut, as when the service stops without a goodbye: the client comes back
  // by itself, and starts on long-polling again rather than trusting the last upgrade.
  const back = connected();
  for (const link of links) link.destroy();
  assert.equal(await back, 'polling');
  assert.equal(await upgraded(), 'websocket');
});

test('every connection registers; "Online." once the service confirms, or when it never answers', async () => {
  const c = await startClient({ storage: { Moravel_user_id: 'M-OWN01' } });
  c.socket.fire('connect');
  assert.deepEqual(c.socket.sent('register-user'), [[{ userId: 'M-OWN01' }]]);
  assert.equal(c.status(), 'Connecting...', 'connected, not yet registered');
  c.socket.answer('register-user', { ok: true });
  assert.equal(c.status(), 'Online.');
  assert.equal(c.$('status-dot').dataset.state, 'online');
  c.close();

  // A service of the previous release answers no registration: online after a short wait.
  const old = await startClient({ storage: { Moravel_user_id: 'M-OWN01' } });
  const clock = installClock(old.window);
  old.socket.fire('connect');
  await clock.advance(1900);
  assert.equal(old.status(), 'Connecting...');
  await clock.advance(100);
  assert.equal(old.status(), 'Online.');
  old.close();
});

test('event payloads carry their members in order', async () => {
  const c = await startClient({
    storage: { Moravel_user_id: 'M-OWN01', Moravel_friends: '["M-BBBBB"]' },
  });
  c.socket.online();
  c.type('add-friend-input', 'm-ccccc');
  c.click('add-friend-btn');
  c.click(c.$('friends-list').querySelector('.invite'));
  c.socket.fire('room-joined', { roomCode: 'Ab3xY9' });
  c.click(c.$('room-friends-list').querySelector('.invite'));
  c.socket.fire('receive-invite', { fromUserId: 'M-DDDDD', roomCode: 'zz99zz' });
  c.click('accept-invite-btn');
  assert.deepEqual(c.socket.emitted.slice(1).map((e) => JSON.stringify(e)), [
    '["add-friend-request",{"targetUserId":"M-CCCCC"}]',
    '["send-invite",{"targetUserId":"M-BBBBB","roomCode":null}]',
    '["send-invite",{"targetUserId":"M-BBBBB","roomCode":"Ab3xY9"}]',
    '["join-room","zz99zz"]',
  ]);
  c.close();
});

test('incoming events with missing or odd fields do not break the client', async () => {
  const c = await startClient({ storage: { Moravel_user_id: 'M-OWN01', Moravel_friends: '["M-B"]' } });
  c.socket.online();
  for (const [name, data] of [
    ['room-update', undefined], ['room-update', { members: 'nope' }], ['room-update', { members: [null, 7] }],
    ['friend-added-notify', undefined], ['friend-added-notify', { newFriendId: 5 }],
    ['room-joined', undefined], ['receive-invite', undefined],
  ]) {
    c.socket.fire(name, data);
  }
  assert.deepEqual(c.state('friends'), ['M-B']);
  c.socket.fire('room-joined', { roomCode: 'ROOM01' });
  assert.equal(c.$('active-room-id-text').textContent, 'ROOM01');
  assert.deepEqual(c.errors, []);
  c.close();
});
