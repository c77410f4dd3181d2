'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { importClientModule } = require('../support/client-module');
const { startMeshClient, pattern, plain } = require('./mesh-fakes');

const bytesOf = (buffer) => Buffer.from(new Uint8Array(buffer));

/** Sends an "ack" for `tid` from the peer after `latency` ms. */
async function ackAfter(c, peer, tid, latency) {
  await c.clock.advance(latency);
  peer.control.receive(JSON.stringify({ type: 'ack', tid }));
}

function chooseFiles(c, files) {
  Object.defineProperty(c.$('file-input'), 'files', { value: files, configurable: true });
  c.$('file-input').dispatchEvent(new c.window.Event('change'));
}

function file(c, bytes, name = 'f.bin', type = 'application/octet-stream') {
  return new c.window.File([bytes], name, { type });
}

// The chunk-length rule on its own module, with a peer record that has only what the rule reads.
const flowRecord = (currentChunkSize, limit) => ({
  currentChunkSize, pc: { sctp: limit === undefined ? null : { maxMessageSize: limit } },
});

test('chunk length after one acknowledgement, by latency', async (t) => {
  const { adaptChunkSize } = await importClientModule('flow');
  const cases = [
    // [length before, latency ms, length after, connection's message limit]
    [65536, 149, 81920], [65536, 150, 65536], [65536, 500, 65536], [65536, 501, 65536],
    [131072, 501, 65536], [524288, 501, 262144], [262144, 501, 131072], [98304, 1000, 65536],
    [524288, 1, 524288], [516096, 1, 524288], [262144, 1, 262144, 262144], [65536, 1, 81920, Infinity],
  ];
  for (const [before, latency, after, limit] of cases) {
    await t.test(`${before} after ${latency} ms${limit ? ` (limit ${limit})` : ''} -> ${after}`, () => {
      const record = flowRecord(before, limit);
      adaptChunkSize(record, latency);
      assert.equal(record.currentChunkSize, after);
    });
  }
  for (const [limit, ceiling] of [[undefined, 524288], [262144, 262144]]) {
    await t.test(`28 fast acknowledgements from 65536 reach ${ceiling}`, () => {
      const record = flowRecord(65536, limit);
      const lengths = [];
      for (let i = 0; i < 28; i += 1) {
        adaptChunkSize(record, 10);
        lengths.push(record.currentChunkSize);
      }
      assert.equal(lengths[26], Math.min(ceiling, 65536 + 27 * 16384));
      assert.equal(lengths[27], ceiling);
      assert.ok(lengths.every((n) => n <= ceiling));
    });
  }
});

test('sending 524288 bytes: stop-and-wait chunks that grow, released only by our own ack', async () => {
  const c = await startMeshClient();
  const a = await c.peer('a');
  const bytes = pattern(524288);
  c.modules.transfer.sendFile(file(c, bytes, 'big <1>.bin'));
  await c.settle();
  const tid = `file-${c.clock.now()}`;
  assert.deepEqual(a.control.sent, [JSON.stringify({
    type: 'file_meta',
    info: { name: 'big <1>.bin', size: 524288, type: 'application/octet-stream', transferId: tid },
    transferId: tid,
    senderId: c.state('myUserId'),
  })]);
  assert.deepEqual(plain(c.modules.transfer.sentTransferIds()), [tid]);
  const entry = c.$(`transfer-${tid}`);
  assert.equal(entry.className, 'chat-message sent');
  assert.equal(entry.querySelector('small').textContent, 'Me');
  assert.equal(entry.querySelector('b').textContent, 'big <1>.bin');
  const bar = entry.querySelector('progress');
  assert.equal(a.data.chunks().length, 1);
  assert.equal(a.data.chunks()[0].byteLength, 65536);
  assert.equal(bar.value, 13, '12.5 rounds up');

  // Acknowledgements that do not count leave the send waiting.
  a.control.receive(JSON.stringify({ type: 'ack', tid: 'file-123' }));
  a.control.receive('{"type":"ack","tid":');
  await c.clock.advance(100);
  assert.equal(a.data.chunks().length, 1);

  // Acknowledge each chunk 20 ms after it was sent, until no further chunk follows.
  for (let sent = 0; a.data.chunks().length > sent && sent < 50;) {
    sent = a.data.chunks().length;
    await ackAfter(c, a, tid, 20);
    await c.clock.advance(10);
  }
  const lengths = a.data.chunks().map((chunk) => chunk.byteLength);
  assert.deepEqual(lengths, [65536, 81920, 98304, 114688, 131072, 32768]);
  assert.ok(Buffer.concat(a.data.chunks().map(bytesOf)).equals(Buffer.from(bytes)));
  assert.equal(bar.value, 100);
  assert.ok(bar.classList.contains('hidden'));
  c.close();
});

test('file edge cases on a new connection', async (t) => {
  await t.test('65537 bytes go as 65536 and 1; 65536 bytes as one chunk', async () => {
    const c = await startMeshClient();
    const a = await c.peer('a');
    c.modules.transfer.sendFile(file(c, pattern(65537)));
    await c.clock.advance(5);
    await ackAfter(c, a, c.modules.transfer.sentTransferIds()[0], 5);
    await c.clock.advance(10);
    c.modules.transfer.sendFile(file(c, pattern(65536)));
    await c.clock.advance(5);
    await ackAfter(c, a, c.modules.transfer.sentTransferIds()[1], 5);
    await c.clock.advance(10);
    assert.deepEqual(a.data.chunks().map((x) => x.byteLength), [65536, 1, 65536]);
    const bars = [...c.doc.querySelectorAll('progress')];
    assert.deepEqual(bars.map((b) => [b.value, b.classList.contains('hidden')]), [[100, true], [100, true]]);
    c.close();
  });

  await t.test('a connection that takes shorter messages gets chunks no longer than its limit', async () => {
    const c = await startMeshClient();
    const a = await c.peer('a', { maxMessageSize: 40000 });
    c.modules.transfer.sendFile(file(c, pattern(100000)));
    for (let i = 0; i < 3; i += 1) await ackAfter(c, a, c.modules.transfer.sentTransferIds()[0], 20);
    await c.clock.advance(10);
    assert.deepEqual(a.data.chunks().map((x) => x.byteLength), [40000, 40000, 20000]);
    c.close();
  });

  await t.test('with no peer only the local entry appears', async () => {
    const c = await startMeshClient();
    await c.peer('closed', { open: false });
    c.modules.transfer.sendFile(file(c, pattern(10)));
    await c.clock.advance(100);
    const [entry] = c.history();
    assert.equal(entry.querySelector('progress').value, 0);
    assert.equal(entry.querySelector('progress').classList.contains('hidden'), false);
    assert.equal(c.modules.transfer.sentTransferIds().length, 0);
    c.close();
  });

  await t.test('a zero-byte file completes at once on both sides', async () => {
    const c = await startMeshClient();
    const a = await c.peer('a');
    c.modules.transfer.sendFile(file(c, new Uint8Array(0), 'empty.txt', 'text/plain'));
    await c.clock.advance(100);
    assert.equal(a.control.messages()[0].type, 'file_meta');
    assert.deepEqual(a.data.chunks(), []);
    assert.ok(c.history()[0].querySelector('progress').classList.contains('hidden'));

    const info = { name: 'none.txt', size: 0, type: 'text/plain', transferId: 'file-9' };
    a.control.receive(JSON.stringify({ type: 'file_meta', info, transferId: 'file-9', senderId: 'M-B' }));
    const entry = c.history()[1];
    assert.equal(entry.querySelector('.act-area button').textContent, 'Download');
    assert.equal(c.modules.transfer.arrivingCount(), 0);
    c.close();
  });
});

test('files chosen together go one after the other to each peer, with distinct ids', async () => {
  const c = await startMeshClient();
  const a = await c.peer('a');
  const b = await c.peer('b');
  const inputs = [pattern(70000, 1), pattern(3, 2), pattern(65536, 3)];
  chooseFiles(c, inputs.map((bytes, i) => file(c, bytes, `f${i}`)));
  assert.equal(c.$('file-input').value, '');
  await c.settle();
  const ids = plain(c.modules.transfer.sentTransferIds());
  assert.equal(ids.length, 1, 'only the first file is announced while it is in flight');
  // Acknowledge every chunk from both peers until nothing more is sent.
  for (let round = 0; round < 20; round += 1) {
    for (const peer of [a, b]) {
      const meta = peer.control.messages().filter((m) => m.type === 'file_meta').pop();
      peer.control.receive(JSON.stringify({ type: 'ack', tid: meta.transferId }));
    }
    await c.clock.advance(10);
  }
  const all = plain(c.modules.transfer.sentTransferIds());
  assert.equal(new Set(all).size, 3);
  assert.deepEqual(all, c.history().map((e) => e.id.replace('transfer-', '')), 'in the chooser order');
  for (const peer of [a, b]) {
    assert.deepEqual(peer.control.messages().map((m) => m.info.name), ['f0', 'f1', 'f2']);
    const sent = Buffer.concat(peer.data.chunks().map(bytesOf));
    assert.ok(sent.equals(Buffer.concat(inputs.map((x) => Buffer.from(x)))), 'files not interleaved');
  }
  c.close();
});

test('a send ends when the peer\'s data channel closes, and later files skip that peer', async () => {
  const c = await startMeshClient();
  const a = await c.peer('a');
  c.modules.transfer.sendFile(file(c, pattern(200000)));
  c.modules.transfer.sendFile(file(c, pattern(10)));
  await c.settle();
  a.data.close();
  a.control.receive(JSON.stringify({ type: 'ack', tid: c.modules.transfer.sentTransferIds()[0] }));
  await c.clock.advance(200);
  assert.equal(a.data.chunks().length, 1);
  assert.equal(a.control.messages().length, 1, 'the waiting file is never announced');
  assert.equal(c.clock.pending(), 0, 'nothing keeps polling');
  c.close();
});

test('receiving: chunks are credited per sending peer, acknowledged, and offered for download', async () => {
  const c = await startMeshClient();
  const a = await c.peer('a');
  const b = await c.peer('b');
  // Both peers announce under the same id; each file must still assemble from its own chunks.
  const announce = (peer, name, size, type) => peer.control.receive(JSON.stringify({
    type: 'file_meta', info: { name, size, type, transferId: 'file-7' }, transferId: 'file-7', senderId: `M-${name}`,
  }));
  announce(a, 'a.bin', 524288, 'application/x-a');
  announce(b, 'b.txt', 100000, 'text/plain');
  const fromA = pattern(524288, 11);
  const fromB = pattern(100000, 22);
  a.data.receive(fromA.slice(0, 65536).buffer);
  const [entryA, entryB] = c.history();
  assert.equal(entryA.querySelector('progress').value, 13);
  assert.equal(entryA.querySelector('small').textContent, 'M-a.bin');
  b.data.receive(fromB.slice(0, 65536).buffer);
  a.data.receive(fromA.slice(65536).buffer);
  b.data.receive(fromB.slice(65536).buffer);
  assert.deepEqual(plain(a.control.messages()), [{ type: 'ack', tid: 'file-7' }, { type: 'ack', tid: 'file-7' }]);
  assert.deepEqual(plain(b.control.messages()), [{ type: 'ack', tid: 'file-7' }, { type: 'ack', tid: 'file-7' }]);
  assert.equal(c.modules.transfer.arrivingCount(), 0);

  for (const [entry, bytes, name, type] of [[entryA, fromA, 'a.bin', 'application/x-a'], [entryB, fromB, 'b.txt', 'text/plain']]) {
    assert.ok(entry.querySelector('progress').classList.contains('hidden'));
    const button = entry.querySelector('.act-area button');
    assert.equal(button.className, 'btn-pro primary');
    assert.equal(button.style.marginTop, '10px');
    button.click();
    button.click();
    const saved = c.downloads.slice(-2);
    assert.deepEqual(saved.map((d) => d.name), [name, name], 'saved again on every press');
    const blob = c.blobUrls[c.blobUrls.length - 1];
    assert.equal(blob.type, type);
    assert.ok((await c.readBlob(blob)).equals(Buffer.from(bytes)));
  }

  // A chunk with no incomplete transfer of its sender is dropped without acknowledgement.
  a.data.receive(new ArrayBuffer(10));
  assert.equal(a.control.messages().length, 2);
  c.close();
});
