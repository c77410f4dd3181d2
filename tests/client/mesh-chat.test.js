'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { importClientModule } = require('../support/client-module');
const { startMeshClient } = require('./mesh-fakes');

test('a typed message goes once to every open control channel and shows locally as "Me"', async () => {
  const c = await startMeshClient();
  const a = await c.peer('a');
  const b = await c.peer('b', { open: false });
  const d = await c.peer('d');
  b.data.open();

  c.type('chat-input', '   ');
  c.click('send-message-btn');
  assert.equal(c.$('chat-input').value, '   ', 'blanks only: nothing sent and the input keeps them');
  assert.equal(c.history().length, 0);

  c.type('chat-input', '  hello <b>you</b> &amp;  ');
  c.$('chat-input').dispatchEvent(new c.window.KeyboardEvent('keydown', { key: 'Enter' }));
  // What a page of the previous release reads comes first; the message's id and time follow.
  const [wire] = a.control.sent;
  assert.match(wire, new RegExp(`^\\{"type":"text","content":"hello <b>you</b> &amp;","senderId":"${c.state('myUserId')}","id":"[0-9a-f]{32}","at":\\d+\\}$`));
  assert.deepEqual(a.control.sent, [wire]);
  assert.deepEqual(d.control.sent, [wire]);
  assert.deepEqual(b.control.sent, [], 'a channel still connecting is skipped');
  b.control.open();
  assert.deepEqual(b.control.sent, [], 'and gets nothing later');
  assert.equal(c.$('chat-input').value, '');

  const [entry] = c.history();
  assert.equal(entry.className, 'chat-message sent');
  assert.equal(entry.children[0].textContent, 'Me');
  assert.equal(entry.children[0].style.color, 'rgb(255, 255, 255)');
  assert.match(entry.children[1].textContent, /^\d\d:\d\d$/, 'the local time');
  assert.equal(entry.lastElementChild.textContent, 'hello <b>you</b> &amp;');
  c.close();
});

test('a received text shows its sender and content literally', async () => {
  const c = await startMeshClient();
  const a = await c.peer('a');
  c.socket.fire('room-update', { members: [{ userId: '<M-X&>', peerId: 'a' }] });
  a.control.receive(JSON.stringify({ type: 'text', content: '<img src=x onerror=alert(1)>', senderId: 'M-OTHER' }));
  const [entry] = c.history();
  assert.equal(entry.className, 'chat-message received');
  // A peer without a hello is labelled with its registered identifier, marked as unproven.
  assert.equal(entry.children[0].textContent, '<M-X&> (not verified)');
  assert.equal(entry.dataset.identity, 'unverified');
  assert.equal(entry.children[0].style.color, 'var(--primary)');
  assert.equal(entry.lastElementChild.textContent, '<img src=x onerror=alert(1)>');
  assert.equal(entry.querySelector('img'), null);
  c.close();
});

test('control messages that are not JSON objects of a known, well-formed kind change nothing', async () => {
  const c = await startMeshClient();
  const a = await c.peer('a');
  const bad = [
    'not json', '[1,2]', 'null', '42', '{"type":"shout","content":"x","senderId":"M-1"}',
    '{"type":"text","senderId":"M-1"}', '{"type":"text","content":7,"senderId":"M-1"}',
    '{"type":"file_meta","info":{"name":"a","size":-1,"type":"","transferId":"t"},"transferId":"t","senderId":"M"}',
    '{"type":"file_meta","transferId":"t","senderId":"M"}',
    // An acknowledgement for a transfer this client is not sending.
    '{"type":"ack","tid":"file-1"}', '{"type":"ack"}',
  ];
  for (const message of bad) a.control.receive(message);
  a.control.receive(new ArrayBuffer(4));
  assert.equal(c.history().length, 0);
  assert.equal(c.modules.transfer.arrivingCount(), 0);
  assert.deepEqual(a.control.sent, []);
  c.close();
});

test('a long history keeps its newest entries and the entry of a received file', async () => {
  const { MAX_ENTRIES } = await importClientModule('conversation');
  const c = await startMeshClient();
  const a = await c.peer('a');
  a.control.receive(JSON.stringify({
    type: 'file_meta', info: { name: 'kept.bin', size: 2, type: '', transferId: 'file-1' }, transferId: 'file-1', senderId: 'M-A',
  }));
  a.data.receive(new ArrayBuffer(2));
  await c.acceptOffer();
  for (let i = 0; i < MAX_ENTRIES + 10; i += 1) c.modules.chat.sendText(`line ${i}`);
  const entries = c.history();
  assert.equal(entries.length, MAX_ENTRIES);
  assert.ok(entries[0].classList.contains('offer'), 'the offer\'s entry stays');
  assert.equal(entries[1].id, 'transfer-file-1', 'the file entry stays');
  assert.equal(entries[2].lastElementChild.textContent, 'line 12', 'the oldest lines went');
  assert.equal(entries.at(-1).lastElementChild.textContent, `line ${MAX_ENTRIES + 9}`);
  c.close();
});

test('delivery: each member\'s page says a text arrived; the sender sees how many of the room got it', async () => {
  const c = await startMeshClient();
  const own = c.state('myUserId');
  const lonely = () => c.history().at(-1).querySelector('.delivery');
  c.modules.chat.sendText('into the void');
  assert.equal(lonely().textContent, 'Not delivered \u2014 nobody is connected');

  const a = await c.peer('a');
  const b = await c.peer('b');
  c.socket.fire('room-update', { members: [{ userId: own, peerId: 'own' }, { userId: 'M-AAAAA', peerId: 'a' },
    { userId: 'M-BBBBB', peerId: 'b' }, { userId: 'M-CCCCC', peerId: 'c' }] });
  c.modules.chat.sendText('to the room');
  const entry = c.history().at(-1);
  const line = () => entry.querySelector('.delivery');
  assert.equal(line().textContent, 'Delivered to 0 of 3');
  const { id } = JSON.parse(a.control.sent.at(-1));
  a.control.receive(JSON.stringify({ type: 'delivered', id }));
  a.control.receive(JSON.stringify({ type: 'delivered', id }));
  assert.equal(line().textContent, 'Delivered to 1 of 3', 'a repeat counts once');
  b.control.receive(JSON.stringify({ type: 'delivered', id }));
  assert.equal(line().textContent, 'Delivered to 2 of 3');
  assert.equal(line().title, 'Delivered: M-AAAAA, M-BBBBB\nNot delivered yet: M-CCCCC');
  b.control.receive(JSON.stringify({ type: 'delivered', id: 'f'.repeat(32) }));
  assert.equal(line().textContent, 'Delivered to 2 of 3', 'an id of no text of ours changes nothing');

  // A text from a peer is acknowledged to that peer, by its id; one without an id is not.
  a.control.receive(JSON.stringify({ type: 'text', content: 'hi', senderId: 'M-AAAAA', id: 'a'.repeat(32), at: 1 }));
  a.control.receive(JSON.stringify({ type: 'text', content: 'old page', senderId: 'M-AAAAA' }));
  await c.settle();
  const acks = a.control.sent.map((m) => JSON.parse(m)).filter((m) => m.type === 'delivered');
  assert.deepEqual(acks, [{ type: 'delivered', id: 'a'.repeat(32) }]);
  c.close();
});
