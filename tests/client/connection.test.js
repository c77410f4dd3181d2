'use strict';
// The status line against the connection, answered requests, refusals while offline, and
// coming back into the room after an outage.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startClient } = require('./client-harness');
const { startMeshClient, installClock, settle } = require('./mesh-fakes');

const OWN = 'M-OWN01';

async function offlineClient(friends = ['M-AAAAA']) {
  const c = await startClient({ storage: { Moravel_user_id: OWN, Moravel_friends: JSON.stringify(friends) } });
  return { ...c, clock: installClock(c.window) };
}

const dot = (c) => c.$('status-dot').dataset.state;

test('status line and dot follow the connection; a notice gives way to it again', async () => {
  const c = await offlineClient();
  assert.deepEqual([c.status(), dot(c)], ['Connecting...', 'connecting']);
  c.socket.fire('connect_error');
  assert.deepEqual([c.status(), dot(c)], ['Offline \u2014 reconnecting...', 'offline'], 'the first attempt failed');
  c.socket.online();
  assert.deepEqual([c.status(), dot(c)], ['Online.', 'online']);
  c.click('copy-my-id-btn');
  assert.equal(c.status(), 'Copied!');
  await c.clock.advance(3900);
  assert.equal(c.status(), 'Copied!');
  await c.clock.advance(200);
  assert.equal(c.status(), 'Online.', 'back to the connection state after a few seconds');

  c.click('copy-my-id-btn');
  c.socket.fire('disconnect');
  assert.deepEqual([c.status(), dot(c)], ['Offline \u2014 reconnecting...', 'offline'], 'a loss shows at once');
  c.socket.fire('connect');
  assert.deepEqual([c.status(), dot(c)], ['Connecting...', 'connecting'], 'connected, not yet registered');
  c.socket.fire('disconnect');
  c.socket.fire('connect');
  // A late answer to the registration on the lost connection counts for nothing.
  c.socket.answer('register-user', { ok: true });
  assert.equal(c.status(), 'Connecting...');
  c.socket.answer('register-user', { ok: true });
  assert.equal(c.status(), 'Online.');
  c.close();
});

test('while offline every request is refused with a notice, nothing is queued, nothing replayed', async () => {
  const c = await offlineClient();
  c.socket.online();
  c.socket.fire('disconnect');
  c.socket.sendBuffer.push(['left over']);
  c.socket.fire('disconnect');
  assert.deepEqual(c.socket.sendBuffer, [], 'the client library\'s own queue is emptied');
  const emitted = c.socket.emitted.length;
  const cases = [
    // [action, notice]
    [() => c.click('create-room-btn'), 'Offline \u2014 cannot start a session now'],
    [() => { c.type('join-room-input', 'ABC123'); c.click('join-room-btn'); }, 'Offline \u2014 cannot join now'],
    [() => c.click(c.$('friends-list').querySelector('.invite')), 'Offline \u2014 invite to M-AAAAA not sent'],
    [() => { c.type('add-friend-input', 'm-bbbbb'); c.click('add-friend-btn'); }, 'Contact saved; M-BBBBB not notified while offline'],
  ];
  for (const [act, notice] of cases) {
    act();
    await settle();
    assert.equal(c.status(), notice);
  }
  c.socket.fire('receive-invite', { fromUserId: 'M-AAAAA', roomCode: 'ROOM01' });
  c.click('accept-invite-btn');
  assert.equal(c.status(), 'Offline \u2014 cannot join now');
  assert.ok(c.$('invite-modal').classList.contains('active'), 'the invitation stays open to accept later');
  assert.deepEqual(c.state('friends'), ['M-AAAAA', 'M-BBBBB'], 'the contact is saved all the same');
  assert.equal(c.socket.emitted.length, emitted, 'nothing sent while offline');

  c.socket.online();
  await c.clock.advance(10000);
  assert.deepEqual(c.socket.emitted.slice(emitted).map((e) => e[0]), ['register-user'], 'nothing replayed');
  assert.ok(!c.$('setup-view').classList.contains('hidden'));
  c.close();
});

test('the service\'s answers choose the text; a service that never answers gets the old texts', async (t) => {
  const cases = [
    // [what, action, event, answer, text]
    ['invite delivered', 'invite', 'send-invite', { ok: true }, 'Invite sent to M-AAAAA'],
    ['invitee offline', 'invite', 'send-invite', { ok: false, error: 'offline' }, 'M-AAAAA is not online'],
    ['invite refused', 'invite', 'send-invite', { ok: false, error: 'not-registered' }, 'Invite to M-AAAAA not sent (not-registered)'],
    ['invite unanswered', 'invite', 'send-invite', null, 'Invite to M-AAAAA not confirmed'],
    ['contact told', 'contact', 'add-friend-request', { ok: true }, 'Contact Saved & Notified'],
    ['contact offline', 'contact', 'add-friend-request', { ok: false, error: 'offline' }, 'Contact saved; M-BBBBB is not online'],
    ['unknown room', 'join', 'join-room', { ok: false, error: 'no-such-room' }, 'No room with code ABC123'],
    ['full room', 'join', 'join-room', { ok: false, error: 'room-full' }, 'Room ABC123 is full'],
    ['joined', 'join', 'join-room', { ok: true, roomCode: 'ABC123' }, 'Online.'],
  ];
  for (const [what, action, event, answer, text] of cases) {
    await t.test(what, async () => {
      const c = await offlineClient();
      c.socket.online();
      if (action === 'invite') c.click(c.$('friends-list').querySelector('.invite'));
      if (action === 'contact') { c.type('add-friend-input', 'M-BBBBB'); c.click('add-friend-btn'); }
      if (action === 'join') { c.type('join-room-input', 'ABC123'); c.click('join-room-btn'); }
      await settle();
      const before = c.status();
      if (answer) c.socket.answer(event, answer);
      else await c.clock.advance(4000);
      await settle();
      assert.equal(before, 'Online.', 'nothing claimed before the answer');
      assert.equal(c.status(), text);
      c.close();
    });
  }

  await t.test('a service of the previous release', async () => {
    const c = await offlineClient();
    c.socket.fire('connect');
    await c.clock.advance(2000);
    assert.equal(c.status(), 'Online.');
    c.click(c.$('friends-list').querySelector('.invite'));
    await settle();
    assert.equal(c.status(), 'Invite sent to M-AAAAA', 'at once, as before');
    c.type('join-room-input', 'ABC123');
    c.click('join-room-btn');
    await c.clock.advance(5000);
    assert.equal(c.status(), 'Online.', 'an unknown code stays unanswered, as before');
    c.close();
  });
});

test('after an outage: register, tell the peers the new id, then rejoin the room by its code', async () => {
  const c = await startMeshClient();
  c.socket.fire('room-joined', { roomCode: 'ROOM01' });
  const { control } = await c.peer('p1');
  c.socket.fire('disconnect');
  c.socket.fire('connect');
  const emitted = c.socket.emitted.length;
  c.socket.answer('register-user', { ok: true });
  await settle();
  assert.deepEqual(control.messages(), [{ type: 'peer-id', peerId: 'own-sid-2' }]);
  assert.deepEqual(c.socket.emitted.slice(emitted), [], 'the room waits until the peer knows the new id');
  control.receive(JSON.stringify({ type: 'peer-id-ok', peerId: 'own-sid-2' }));
  await settle();
  assert.deepEqual(c.socket.sent('rejoin-room'), [[{ roomCode: 'ROOM01' }]]);
  c.socket.answer('rejoin-room', { ok: true, roomCode: 'ROOM01' });
  assert.equal(c.status(), 'Online.');

  // A peer that never confirms (an older page) holds the rejoin up for two seconds at most;
  // a service that answers no rejoin (an older one) gets a plain join.
  c.socket.fire('disconnect');
  c.socket.fire('connect');
  c.socket.answer('register-user', { ok: true });
  await c.clock.advance(1900);
  assert.equal(c.socket.sent('rejoin-room').length, 1);
  await c.clock.advance(100);
  assert.deepEqual(c.socket.sent('rejoin-room').length, 2);
  await c.clock.advance(4000);
  assert.deepEqual(c.socket.sent('join-room'), [], 'a service that answers requests is not asked twice');
  c.close();

  const old = await startClient({ storage: { Moravel_user_id: OWN } });
  const clock = installClock(old.window);
  old.socket.fire('connect');
  await clock.advance(2000);
  old.socket.fire('room-joined', { roomCode: 'ROOM02' });
  old.socket.fire('disconnect');
  old.socket.fire('connect');
  await settle();
  assert.deepEqual(old.socket.sent('rejoin-room'), [[{ roomCode: 'ROOM02' }]]);
  assert.deepEqual(old.socket.sent('join-room'), [['ROOM02']], 'the previous release\'s way back');
  old.close();
});

test('while the room settles after a rejoin, members coming back are not said to come or go', async () => {
  const c = await startMeshClient();
  const me = c.state('myUserId');
  c.socket.fire('room-joined', { roomCode: 'ROOM01' });
  c.socket.fire('room-update', { members: [{ userId: me }, { userId: 'M-B' }, { userId: 'M-C' }] });
  c.socket.fire('disconnect');
  c.socket.online();
  await settle();
  c.socket.answer('rejoin-room', { ok: true, roomCode: 'ROOM01' });
  c.socket.fire('room-joined', { roomCode: 'ROOM01' });
  c.socket.fire('room-update', { members: [{ userId: me }] });
  c.socket.fire('room-update', { members: [{ userId: me }, { userId: 'M-B' }, { userId: 'M-D' }] });
  assert.deepEqual(c.history().map((e) => e.textContent), ['M-D joined']);
  assert.deepEqual([...c.$('member-list').children].map((r) => r.firstElementChild.textContent.trim()),
    [me, 'M-B', 'M-D'], 'the list shows the service\'s members at once');
  await c.clock.advance(15000);
  assert.deepEqual(c.history().map((e) => e.textContent), ['M-D joined', 'M-C left'], 'who did not come back left');
  c.close();
});
