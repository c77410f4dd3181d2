'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startMeshClient, pattern, plain } = require('./mesh-fakes');

const MiB = 1024 * 1024;
const bytesOf = (buffer) => Buffer.from(new Uint8Array(buffer));

function chooseFiles(c, files) {
  Object.defineProperty(c.$('file-input'), 'files', { value: files, configurable: true });
  c.$('file-input').dispatchEvent(new c.window.Event('change'));
}

function file(c, bytes, name = 'f.bin', type = 'application/octet-stream') {
  return new c.window.File([bytes], name, { type });
}

const announcements = (peer) => peer.control.messages().filter((m) => m.type === 'file_meta');
const sentBytes = (peer) => peer.data.chunks().reduce((sum, chunk) => sum + chunk.byteLength, 0);

/** Lets reads and sends run until the peer's data channel gets nothing more. */
async function quiet(c, peer) {
  let before = -1;
  while (before !== sentBytes(peer)) {
    before = sentBytes(peer);
    await c.settle(20);
  }
}

/**
 * Accepts every file announced to the peer and acknowledges every chunk it has got, each with the
 * id of the file it belongs to (by order, and by the announced sizes or the sizes our cancels said
 * were sent), until the sender sends nothing more. A receiver of the previous release knows no
 * cancel, accepts nothing and counts whole files.
 */
async function ackUntilQuiet(c, peer, state = { acked: 0 }, { previousRelease = false } = {}) {
  for (;;) {
    await quiet(c, peer);
    if (!previousRelease) for (const meta of announcements(peer)) accept(peer, meta.transferId);
    await quiet(c, peer);
    const chunks = peer.data.chunks();
    if (state.acked === chunks.length) return state;
    const cut = new Map(previousRelease ? [] : peer.control.messages().filter((m) => m.type === 'cancel').map((m) => [m.tid, m.sent]));
    const ends = [];
    let total = 0;
    for (const meta of announcements(peer)) ends.push([total += cut.get(meta.transferId) ?? meta.info.size, meta.transferId]);
    for (; state.acked < chunks.length; state.acked += 1) {
      const offset = chunks.slice(0, state.acked + 1).reduce((sum, x) => sum + x.byteLength, 0);
      const [, tid] = ends.find(([end]) => offset <= end);
      peer.control.receive(JSON.stringify({ type: 'ack', tid }));
    }
  }
}

/** What an entry shows: its state and each row's [state, text, bar hidden]. */
function shown(entry) {
  return {
    state: entry.dataset.state,
    rows: [...entry.querySelectorAll('.transfer-row')].map((row) => [
      row.dataset.state, row.querySelector('.transfer-status').textContent, row.querySelector('progress').classList.contains('hidden'),
    ]),
    cancellable: !entry.querySelector('.transfer-cancel').classList.contains('hidden'),
  };
}

// Peers are named by the identifier the service registered for them (they prove nothing here),
// never by the senderId of their own messages.
async function startNamedClient() {
  const c = await startMeshClient();
  const members = ['a', 'b', 'closed'].map((peerId) => ({ userId: `M-PEER${peerId[0].toUpperCase()}`, peerId }));
  c.socket.fire('room-update', { members });
  return c;
}

// A peer that said no hello: our files go to it unasked, as to a page of the previous release.
async function unaskedPeer(c, id, options) {
  const peer = await c.peer(id, options);
  await c.helloWaitOver(peer);
  return peer;
}

// The entries of files, without those of offers.
const fileEntries = (c) => c.history().filter((entry) => !entry.classList.contains('offer'));

const accept = (peer, tid, id = 'M-PEERA') => peer.control.receive(JSON.stringify({ type: 'accept', tid, senderId: id }));

test('sizes, speeds and times as the entry shows them', async (t) => {
  const c = await startMeshClient();
  const { sizeText, timeLeftText, progressText } = c.modules.transferTexts;
  const cases = [
    // [function, arguments, text]
    [sizeText, [0], '0 B'], [sizeText, [999], '999 B'], [sizeText, [1000], '1.0 kB'], [sizeText, [48213], '48.2 kB'],
    [sizeText, [12400000], '12.4 MB'], [sizeText, [999960], '1.0 MB'], [sizeText, [1073741824], '1.1 GB'],
    [timeLeftText, [0.2], '1 s left'], [timeLeftText, [59], '59 s left'], [timeLeftText, [61], '2 min left'],
    [timeLeftText, [3900], '1 h 5 min left'], [timeLeftText, [Infinity], ''],
    [progressText, [0, 100, 0], '0%'], [progressText, [45, 100, 0], '45%'],
    [progressText, [5e6, 20e6, 2.5e6], '25% · 2.5 MB/s · 6 s left'],
  ];
  for (const [fn, args, text] of cases) {
    await t.test(`${fn.name}(${args.join(', ')}) is "${text}"`, () => assert.equal(fn(...args), text));
  }
  c.close();
});

test('sending: a window of chunks no longer than the connection allows, one more per acknowledgement, byte-exact', async (t) => {
  // Before the link's pace is known, chunks are 64 KiB.
  for (const [limit, chunk] of [[undefined, 65536], [16384, 16384]]) {
    await t.test(`message limit ${limit || 'none'}: chunks of ${chunk}`, async () => {
      const c = await startNamedClient();
      const a = await unaskedPeer(c, 'a', { maxMessageSize: limit });
      const bytes = pattern(10 * MiB + 5);
      c.modules.transfer.sendFile(file(c, bytes, 'big <1>.bin'));
      await quiet(c, a);
      const [meta] = announcements(a);
      const tid = meta.transferId;
      assert.deepEqual(plain(meta), {
        type: 'file_meta', info: { name: 'big <1>.bin', size: bytes.length, type: 'application/octet-stream', transferId: tid },
        transferId: tid, senderId: c.state('myUserId'),
      });
      const entry = c.$(`transfer-${tid}`);
      assert.equal(entry.querySelector('.file-size').textContent, '10.5 MB');
      assert.equal(entry.querySelector('.transfer-route').textContent, 'Me → M-PEERA (not verified)');
      assert.equal(sentBytes(a), 2 * MiB, 'the window is full and no more goes');
      assert.ok(a.data.chunks().every((x) => x.byteLength === chunk));
      a.control.receive(JSON.stringify({ type: 'ack', tid: 'file-other' }));
      await c.settle();
      assert.equal(sentBytes(a), 2 * MiB, 'an acknowledgement of another transfer releases nothing');
      accept(a, tid);
      a.control.receive(JSON.stringify({ type: 'ack', tid }));
      await quiet(c, a);
      assert.equal(sentBytes(a), 2 * MiB + chunk, 'one acknowledgement, one more chunk');
      assert.equal(entry.querySelector('.transfer-route').textContent, 'Me → M-PEERA (not verified)');
      assert.equal(shown(entry).state, 'sending');
      await ackUntilQuiet(c, a);
      assert.ok(Buffer.concat(a.data.chunks().map(bytesOf)).equals(Buffer.from(bytes)));
      assert.deepEqual(shown(entry), { state: 'done', rows: [['done', 'Sent to M-PEERA (not verified)', true]], cancellable: false });
      assert.equal(c.clock.pending(), 0, 'no timer is left behind');
      c.close();
    });
  }
});

test('a full channel queue pauses sending until it drains', async () => {
  const c = await startNamedClient();
  const a = await unaskedPeer(c, 'a');
  a.data.queues = true;
  c.modules.transfer.sendFile(file(c, pattern(4 * MiB)));
  await quiet(c, a);
  // Before the pace is known the queue takes two chunks of 64 KiB.
  assert.equal(sentBytes(a), 128 * 1024);
  const state = await ackUntilQuiet(c, a);
  assert.equal(sentBytes(a), 128 * 1024, 'acknowledgements alone do not overfill the queue');
  a.data.drain();
  await ackUntilQuiet(c, a, state);
  assert.equal(sentBytes(a), 256 * 1024);
  c.close();
});

test('chunks and the channel queue follow the link\'s pace, so chat never waits long behind them', async (t) => {
  // [ms per window of 2 MiB acknowledged, chunk then, the queue's low mark then]; chunks stay
  // at least 64 KiB.
  for (const [ms, chunk, low] of [[150, 262144, 87381], [1000, 65536, 16384]]) {
    await t.test(`2 MiB per ${ms} ms`, async () => {
      const c = await startNamedClient();
      const a = await unaskedPeer(c, 'a');
      c.modules.transfer.sendFile(file(c, pattern(24 * MiB)));
      const [meta] = announcements(a);
      accept(a, meta.transferId);
      let acked = 0;
      for (let round = 0; round < 8; round += 1) {
        await quiet(c, a);
        await c.clock.advance(ms);
        for (const n = a.data.chunks().length; acked < n; acked += 1) a.control.receive(JSON.stringify({ type: 'ack', tid: meta.transferId }));
      }
      await quiet(c, a);
      // (A slice of the file ends in a shorter chunk.)
      assert.equal(Math.max(...a.data.chunks().slice(-8).map((x) => x.byteLength)), chunk);
      assert.equal(a.data.bufferedAmountLowThreshold, low);
      c.close();
    });
  }
});

test('files chosen together go one after the other to each peer, the later ones "Waiting"', async () => {
  const c = await startNamedClient();
  const a = await unaskedPeer(c, 'a');
  const b = await unaskedPeer(c, 'b');
  const inputs = [pattern(300000, 1), pattern(3, 2), pattern(0, 3), pattern(65536, 4)];
  chooseFiles(c, inputs.map((bytes, i) => file(c, bytes, `f${i}`)));
  assert.equal(c.$('file-input').value, '');
  await c.settle();
  const entries = fileEntries(c);
  assert.deepEqual(entries.map((e) => shown(e).state), ['sending', 'waiting', 'waiting', 'waiting']);
  assert.deepEqual(shown(entries[1]).rows, [['waiting', 'Waiting', false], ['waiting', 'Waiting', false]]);
  assert.equal(announcements(a).length, 1, 'only the first file is announced while it goes');
  await Promise.all([ackUntilQuiet(c, a), ackUntilQuiet(c, b)]);
  for (const peer of [a, b]) {
    assert.deepEqual(announcements(peer).map((m) => m.info.name), ['f0', 'f1', 'f2', 'f3']);
    assert.ok(Buffer.concat(peer.data.chunks().map(bytesOf)).equals(Buffer.concat(inputs.map((x) => Buffer.from(x)))));
  }
  const ids = announcements(a).map((m) => m.transferId);
  assert.equal(new Set(ids).size, 4);
  assert.deepEqual(ids, entries.map((e) => e.id.replace('transfer-', '')), 'in the chooser order');
  assert.ok(entries.every((e) => shown(e).state === 'done'));
  c.close();
});

test('cancel: the chunks stop, the peer is told how much was sent, and the next file starts', async (t) => {
  const start = async () => {
    const c = await startNamedClient();
    const a = await unaskedPeer(c, 'a');
    c.modules.transfer.sendFile(file(c, pattern(10 * MiB)));
    c.modules.transfer.sendFile(file(c, pattern(1000, 9), 'next.bin'));
    await quiet(c, a);
    const tid = announcements(a)[0].transferId;
    return { c, a, tid, entry: c.$(`transfer-${tid}`) };
  };
  const cancelMessages = (a) => plain(a.control.messages().filter((m) => m.type === 'cancel'));
  // Our cancel and the next file's chunks go on different channels, which may overtake each
  // other: the next file is announced at once, but its chunks wait until the peer accepts it,
  // which it does only after it has read the cancel.
  const heldUntilAccepted = async (c, a) => {
    await quiet(c, a);
    const next = announcements(a)[1];
    assert.equal(next && next.info.name, 'next.bin');
    a.control.receive(JSON.stringify({ type: 'ack', tid: announcements(a)[0].transferId }));
    await quiet(c, a);
    assert.equal(sentBytes(a), 2 * MiB, 'no chunk of the next file before it is accepted');
    accept(a, next.transferId);
    await quiet(c, a);
    assert.equal(sentBytes(a), 2 * MiB + 1000);
  };

  await t.test('by us, to a peer of this release', async () => {
    const { c, a, tid, entry } = await start();
    accept(a, tid);
    entry.querySelector('.transfer-cancel').click();
    assert.deepEqual(cancelMessages(a), [{ type: 'cancel', tid, sent: 2 * MiB, senderId: c.state('myUserId') }]);
    assert.deepEqual(shown(entry), { state: 'cancelled', rows: [['cancelled', 'Cancelled by me', true]], cancellable: false });
    await heldUntilAccepted(c, a);
    await ackUntilQuiet(c, a);
    assert.equal(sentBytes(a), 2 * MiB + 1000, 'nothing more of it, all of the next');
    assert.equal(shown(fileEntries(c)[1]).state, 'done');
    c.close();
  });

  await t.test('by us, to a peer of the previous release: the rest still goes, so its next file is intact', async () => {
    const { c, a, entry } = await start();
    entry.querySelector('.transfer-cancel').click();
    assert.equal(shown(entry).state, 'cancelled');
    await ackUntilQuiet(c, a, undefined, { previousRelease: true });
    assert.equal(sentBytes(a), 10 * MiB + 1000);
    assert.deepEqual(shown(entry).rows, [['cancelled', 'Cancelled by me', true]]);
    assert.equal(shown(fileEntries(c)[1]).state, 'done');
    c.close();
  });

  await t.test('by the receiver', async () => {
    const { c, a, tid, entry } = await start();
    a.control.receive(JSON.stringify({ type: 'cancel', tid, senderId: 'M-PEERA' }));
    assert.deepEqual(cancelMessages(a), [{ type: 'cancel', tid, sent: 2 * MiB, senderId: c.state('myUserId') }]);
    assert.deepEqual(shown(entry).rows, [['cancelled', 'Cancelled by M-PEERA (not verified)', true]]);
    await heldUntilAccepted(c, a);
    await ackUntilQuiet(c, a);
    assert.equal(shown(fileEntries(c)[1]).state, 'done');
    c.close();
  });

  await t.test('a waiting file, never announced', async () => {
    const { c, a } = await start();
    fileEntries(c)[1].querySelector('.transfer-cancel').click();
    await ackUntilQuiet(c, a);
    assert.equal(announcements(a).length, 1);
    assert.deepEqual(shown(fileEntries(c)[1]).rows, [['cancelled', 'Cancelled by me', true]]);
    c.close();
  });
});

test('failures end at once in a final state, and a stalled peer fails after 30 s', async (t) => {
  const start = async () => {
    const c = await startNamedClient();
    const a = await unaskedPeer(c, 'a');
    c.modules.transfer.sendFile(file(c, pattern(10 * MiB)));
    c.modules.transfer.sendFile(file(c, pattern(10, 9)));
    await quiet(c, a);
    accept(a, announcements(a)[0].transferId);
    return { c, a };
  };

  await t.test('no acknowledgement for 30 s', async () => {
    const { c, a } = await start();
    await c.clock.advance(29999);
    assert.equal(shown(fileEntries(c)[0]).state, 'sending');
    await c.clock.advance(1);
    assert.deepEqual(shown(fileEntries(c)[0]).rows, [['failed', 'Failed: connection lost', true]]);
    assert.deepEqual(a.control.messages().filter((m) => m.type === 'cancel').map((m) => m.sent), [2 * MiB]);
    await ackUntilQuiet(c, a, { acked: 8 });
    assert.equal(shown(fileEntries(c)[1]).state, 'done', 'the next file goes');
    c.close();
  });

  for (const [how, leave, text] of [
    ['the peer leaves the room', (c) => c.socket.fire('peer-left', { peerId: 'a' }), 'Failed: M-PEERA (not verified) left'],
    ['its control channel closes', (c, a) => a.control.close(), 'Failed: connection lost'],
  ]) {
    await t.test(how, async () => {
      const { c, a } = await start();
      leave(c, a);
      for (const entry of fileEntries(c)) assert.deepEqual(shown(entry).rows, [['failed', text, true]]);
      c.close();
    });
  }

  await t.test('its data channel closes', async () => {
    const { c, a } = await start();
    a.data.close();
    a.control.receive(JSON.stringify({ type: 'ack', tid: announcements(a)[0].transferId }));
    assert.deepEqual(fileEntries(c).map((e) => shown(e).rows[0][1]), ['Failed: connection lost', 'Failed: connection lost']);
    c.close();
  });

  await t.test('with no peer, or an empty file', async () => {
    const c = await startNamedClient();
    await unaskedPeer(c, 'closed', { open: false });
    c.modules.transfer.sendFile(file(c, pattern(10)));
    assert.deepEqual(shown(fileEntries(c)[0]), { state: 'done', rows: [], cancellable: false });
    const a = await unaskedPeer(c, 'a');
    c.modules.transfer.sendFile(file(c, pattern(0), 'empty.txt'));
    assert.deepEqual(a.data.chunks(), []);
    assert.deepEqual(shown(fileEntries(c)[1]).rows, [['done', 'Sent to M-PEERA (not verified)', true]]);
    c.close();
  });
});

test('receiving: chunks are credited per sending peer and acknowledged; a cancelled file\'s rest is counted and dropped', async () => {
  const c = await startNamedClient();
  const a = await c.peer('a');
  const b = await c.peer('b');
  // Both peers announce under the same id; each file must still be counted from its own chunks.
  const announce = (peer, name, size, tid = 'file-7') => peer.control.receive(JSON.stringify({
    type: 'file_meta', info: { name, size, type: '', transferId: tid }, transferId: tid, senderId: `M-${name}`,
  }));
  announce(a, 'a.bin', 300000);
  await c.acceptOffer();
  announce(b, 'b.txt', 100000);
  await c.acceptOffer();
  const [entryA, entryB] = fileEntries(c);
  assert.equal(entryA.querySelector('.transfer-route').textContent, 'M-PEERA (not verified) → me');
  a.data.receive(new ArrayBuffer(100000));
  b.data.receive(new ArrayBuffer(100000));
  assert.equal(entryA.querySelector('progress').value, 33);
  assert.equal(entryB.querySelector('progress').value, 100);
  const ownId = c.state('myUserId');
  assert.deepEqual(plain(a.control.messages()), [
    { type: 'accept', tid: 'file-7', senderId: ownId }, { type: 'ack', tid: 'file-7' },
  ]);

  entryA.querySelector('.transfer-cancel').click();
  assert.deepEqual(plain(a.control.messages().pop()), { type: 'cancel', tid: 'file-7', senderId: ownId });
  assert.deepEqual(shown(entryA), { state: 'cancelled', rows: [['cancelled', 'Cancelled by me', true]], cancellable: false });
  // Chunks already on their way are acknowledged and dropped until the sender says how many it sent.
  a.data.receive(new ArrayBuffer(100000));
  a.control.receive(JSON.stringify({ type: 'cancel', tid: 'file-7', sent: 200000 }));
  announce(a, 'next.bin', 50000, 'file-8');
  a.data.receive(new ArrayBuffer(50000));
  await c.acceptOffer();
  assert.deepEqual(plain(a.control.messages().slice(-3)), [
    { type: 'ack', tid: 'file-7' }, { type: 'accept', tid: 'file-8', senderId: ownId }, { type: 'ack', tid: 'file-8' },
  ]);
  assert.equal(fileEntries(c)[2].querySelector('progress').value, 100);

  // No file takes more than it announced.
  announce(b, 'short.bin', 10, 'file-9');
  b.data.receive(new ArrayBuffer(11));
  await c.settle();
  assert.deepEqual(shown(fileEntries(c)[3]).rows, [['failed', 'Failed: M-PEERB (not verified) sent more than announced', true]]);
  assert.deepEqual(plain(b.control.messages().pop()), { type: 'cancel', tid: 'file-9', senderId: ownId });
  // A chunk with no file of its sender expecting bytes is dropped without acknowledgement.
  const acks = b.control.messages().length;
  b.data.receive(new ArrayBuffer(10));
  assert.equal(b.control.messages().length, acks);
  c.close();
});

test('a running row is redrawn at most every 250 ms; its end shows at once', async () => {
  const c = await startNamedClient();
  const a = await c.peer('a');
  a.control.receive(JSON.stringify({
    type: 'file_meta', info: { name: 'a.bin', size: 400000, type: '', transferId: 'file-1' }, transferId: 'file-1', senderId: 'M-A',
  }));
  await c.acceptOffer();
  const [entry] = fileEntries(c);
  const bar = () => entry.querySelector('progress').value;
  a.data.receive(new ArrayBuffer(100000));
  assert.equal(bar(), 25);
  a.data.receive(new ArrayBuffer(100000));
  assert.equal(bar(), 25, 'a chunk right after another leaves the row as it was');
  await c.clock.advance(250);
  a.data.receive(new ArrayBuffer(100000));
  assert.equal(bar(), 75);
  a.data.receive(new ArrayBuffer(100000));
  await c.settle(20);
  assert.deepEqual(shown(entry), { state: 'done', rows: [['done', 'Received', true]], cancellable: false });
  c.close();
});

// A chunk of an offered file as it travels: the file's number (4 bytes, big-endian), then its bytes.
function numbered(n, bytes) {
  const chunk = new Uint8Array(4 + bytes.length);
  new DataView(chunk.buffer).setUint32(0, n);
  chunk.set(bytes, 4);
  return chunk.buffer;
}

test('offers to a peer of this release: nothing before the answer, accepted batches side by side, declined and unanswered ones end', async () => {
  const c = await startNamedClient();
  const a = await c.peer('a');
  const b = await c.peer('b');
  const offersTo = (peer) => plain(peer.control.messages().filter((m) => m.type === 'file-offer'));
  const inputs = [pattern(5 * MiB, 1), pattern(1000, 2)];
  chooseFiles(c, inputs.map((bytes, i) => file(c, bytes, `f${i}`)));
  await c.settle();
  const [offer] = offersTo(a);
  assert.deepEqual(offersTo(b), [offer], 'one offer per batch to each member');
  assert.deepEqual(offer.files.map((f) => [f.name, f.size]), [['f0', 5 * MiB], ['f1', 1000]]);
  assert.equal(offer.total, 5 * MiB + 1000);
  assert.equal(offer.senderId, c.state('myUserId'));
  for (const peer of [a, b]) peer.control.receive(JSON.stringify({ type: 'offer-seen', oid: offer.oid }));
  await c.clock.advance(60000);
  assert.equal(sentBytes(a) + sentBytes(b), 0, 'no chunk before an answer');
  assert.deepEqual(announcements(a), []);
  assert.deepEqual(shown(fileEntries(c)[0]).rows.map((r) => r[0]), ['offered', 'offered']);

  const tids = offer.files.map((f) => f.transferId);
  b.control.receive(JSON.stringify({ type: 'offer-answer', oid: offer.oid, accept: [], decline: tids }));
  a.control.receive(JSON.stringify({ type: 'offer-answer', oid: offer.oid, accept: tids, decline: [] }));
  await quiet(c, a);
  assert.deepEqual(shown(fileEntries(c)[1]).rows[1], ['declined', 'Declined by M-PEERB (not verified)', true]);
  // A second batch, accepted while the first is under way, runs beside it.
  c.modules.transfer.sendFiles([file(c, pattern(5000, 3), 'g')]);
  const second = offersTo(a)[1];
  a.control.receive(JSON.stringify({ type: 'offer-answer', oid: second.oid, accept: [second.files[0].transferId], decline: [] }));
  await quiet(c, a);
  const byNumber = new Map([...offer.files, ...second.files].map((f) => [f.n, { tid: f.transferId, parts: [] }]));
  let acked = 0;
  for (;;) {
    await quiet(c, a);
    const chunks = a.data.chunks();
    if (acked === chunks.length) break;
    for (; acked < chunks.length; acked += 1) {
      const bytes = bytesOf(chunks[acked]);
      const target = byNumber.get(bytes.readUInt32BE(0));
      target.parts.push(bytes.subarray(4));
      a.control.receive(JSON.stringify({ type: 'ack', tid: target.tid }));
    }
  }
  const order = a.data.chunks().map((chunk) => bytesOf(chunk).readUInt32BE(0));
  assert.ok(order.indexOf(second.files[0].n) < order.lastIndexOf(offer.files[0].n), 'the second batch did not wait for the first');
  const got = [...byNumber.values()].map((f) => Buffer.concat(f.parts));
  assert.deepEqual(got.map((g, i) => g.equals(Buffer.from([...inputs, pattern(5000, 3)][i]))), [true, true, true]);
  assert.deepEqual(fileEntries(c).map((e) => shown(e).rows[0][0]), ['done', 'done', 'done']);

  // Unanswered: after ten minutes the row says so; an answer that comes later is refused.
  c.modules.transfer.sendFiles([file(c, pattern(10), 'late')]);
  const late = offersTo(a)[2];
  await c.clock.advance(10 * 60 * 1000);
  assert.deepEqual(shown(fileEntries(c)[3]).rows[0], ['expired', 'No answer from M-PEERA (not verified)', true]);
  a.control.receive(JSON.stringify({ type: 'offer-answer', oid: late.oid, accept: [late.files[0].transferId], decline: [] }));
  assert.deepEqual(plain(a.control.messages().at(-1)), { type: 'cancel', tid: late.files[0].transferId, sent: 0, senderId: c.state('myUserId') });
  assert.equal(bytesOf(a.data.chunks().at(-1)).readUInt32BE(0) === late.files[0].n, false);
  c.close();
});

test('an offer received: nothing stored or acknowledged before Accept, then chunks credited by their file\'s number; Escape declines', async () => {
  const c = await startNamedClient();
  const a = await c.peer('a');
  const ownId = c.state('myUserId');
  a.control.receive(JSON.stringify({
    type: 'file-offer', oid: 'o1', total: 8, senderId: 'M-SOMEONE',
    files: [{ transferId: 't1', name: 'p.bin', size: 5, type: '', n: 7 }, { transferId: 't2', name: 'q.bin', size: 3, type: '', n: 9 }],
  }));
  await c.settle();
  const [entry] = c.history();
  assert.equal(entry.dataset.state, 'offered');
  assert.equal(entry.querySelector('.transfer-sender').textContent, 'M-PEERA (not verified)');
  assert.deepEqual([entry.querySelector('.offer-summary').textContent, entry.querySelector('.offer-total').textContent],
    ['Offers 2 files', '8 B']);
  assert.deepEqual([...entry.querySelectorAll('.offer-file .file-name')].map((e) => e.textContent), ['p.bin', 'q.bin']);
  a.data.receive(numbered(7, pattern(5)));
  assert.deepEqual(plain(a.control.messages()), [{ type: 'offer-seen', oid: 'o1' }], 'a chunk before Accept is not acknowledged');
  assert.deepEqual(fileEntries(c), []);

  entry.querySelector('.accept-file').click();
  assert.deepEqual(plain(a.control.messages().at(-1)), { type: 'offer-answer', oid: 'o1', accept: ['t1', 't2'], decline: [], senderId: ownId });
  assert.equal(entry.dataset.state, 'accepted');
  // The files' chunks come in any order: each names its file.
  a.data.receive(numbered(9, pattern(3, 4)));
  a.data.receive(numbered(7, pattern(5, 5)));
  a.data.receive(numbered(8, pattern(1)));
  assert.deepEqual(plain(a.control.messages().slice(-2)), [{ type: 'ack', tid: 't2' }, { type: 'ack', tid: 't1' }]);
  await c.settle(20);
  const files = fileEntries(c);
  assert.deepEqual(files.map((e) => [e.querySelector('.file-name').textContent, shown(e).state]), [['p.bin', 'done'], ['q.bin', 'done']]);

  a.control.receive(JSON.stringify({
    type: 'file-offer', oid: 'o2', total: 1, senderId: 'M-SOMEONE', files: [{ transferId: 't3', name: 'r.bin', size: 1, type: '', n: 10 }],
  }));
  await c.settle();
  const second = c.history().filter((e) => e.classList.contains('offer')).at(-1);
  second.dispatchEvent(new c.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.deepEqual(plain(a.control.messages().at(-1)), { type: 'offer-answer', oid: 'o2', accept: [], decline: ['t3'], senderId: ownId });
  assert.equal(second.dataset.state, 'declined');
  assert.equal(second.querySelector('.offer-buttons').classList.contains('hidden'), true);
  c.close();
});

test('a sender of the previous release: a chunk that overtakes its announcement waits for it, and a declined file is taken to its end and dropped', async () => {
  const c = await startNamedClient();
  const a = await c.peer('a');
  const announce = (name, size, tid) => a.control.receive(JSON.stringify({
    type: 'file_meta', info: { name, size, type: '', transferId: tid }, transferId: tid, senderId: 'M-A',
  }));
  const acks = () => plain(a.control.messages().filter((m) => m.type === 'ack').map((m) => m.tid));
  a.data.receive(new ArrayBuffer(6));
  announce('early.bin', 10, 'file-1');
  await c.settle();
  a.data.receive(new ArrayBuffer(4));
  assert.deepEqual(acks(), [], 'held until the user answers');
  assert.deepEqual(fileEntries(c), []);
  await c.acceptOffer();
  assert.deepEqual(acks(), ['file-1', 'file-1']);
  await c.settle(20);
  assert.equal(shown(fileEntries(c)[0]).state, 'done');

  announce('declined.bin', 8, 'file-2');
  a.data.receive(new ArrayBuffer(4));
  await c.settle();
  const offer = c.history().filter((e) => e.classList.contains('offer')).at(-1);
  offer.querySelector('.decline-file').click();
  a.data.receive(new ArrayBuffer(4));
  assert.deepEqual(acks().slice(2), ['file-2', 'file-2'], 'its sender cannot be stopped: every chunk is acknowledged');
  announce('next.bin', 3, 'file-3');
  a.data.receive(new ArrayBuffer(3));
  await c.acceptOffer();
  await c.settle(20);
  assert.deepEqual(fileEntries(c).map((e) => [e.querySelector('.file-name').textContent, shown(e).state]),
    [['early.bin', 'done'], ['next.bin', 'done']]);
  c.close();
});
