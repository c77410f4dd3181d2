'use strict';
// Names from others that hide or reorder characters are shown with those characters made
// visible, and a received file is saved under its name without them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { importClientModule } = require('../support/client-module');
const { startMeshClient, waitFor } = require('./mesh-fakes');

const RLO = '\u202E';

test('shown and saved forms of a name', async () => {
  const { visibleName, savedFileName } = await importClientModule('names');
  const cases = [
    // [name, shown, saved]
    ['plain name.txt', 'plain name.txt', 'plain name.txt'],
    [`invoice_2024${RLO}fdp.exe`, 'invoice_2024[U+202E]fdp.exe', 'invoice_2024fdp.exe'],
    ['a\u2066b\u2069c\u200Ed\u200Fe\u061Cf', 'a[U+2066]b[U+2069]c[U+200E]d[U+200F]e[U+061C]f', 'abcdef'],
    ['zero\u200Bwidth\uFEFF', 'zero[U+200B]width[U+FEFF]', 'zerowidth'],
    ['tab\there\nnul\u0000del\u007Fc1\u0085', 'tab[U+0009]here[U+000A]nul[U+0000]del[U+007F]c1[U+0085]', 'tab_here_nul_del_c1_'],
    // Letters of right-to-left scripts are text, not controls.
    ['\u05E9\u05DC\u05D5\u05DD.txt', '\u05E9\u05DC\u05D5\u05DD.txt', '\u05E9\u05DC\u05D5\u05DD.txt'],
  ];
  for (const [name, shown, saved] of cases) {
    assert.equal(visibleName(name), shown, JSON.stringify(name));
    assert.equal(savedFileName(name), saved, JSON.stringify(name));
  }
});

test('a received file with a right-to-left override: sender and name shown visibly, saved without it', async () => {
  const c = await startMeshClient();
  const a = await c.peer('a');
  const sender = `M-AB${RLO}CD`;
  c.socket.fire('room-update', { members: [{ userId: sender, peerId: 'a' }] });
  const name = `invoice_2024${RLO}fdp.exe`;
  a.control.receive(JSON.stringify({
    type: 'file_meta', info: { name, size: 4, type: '', transferId: 'file-1' }, transferId: 'file-1', senderId: sender,
  }));
  a.data.receive(new ArrayBuffer(4));
  await c.acceptOffer();
  const entry = c.$('transfer-file-1');
  assert.equal(entry.querySelector('.file-name').textContent, 'invoice_2024[U+202E]fdp.exe');
  assert.equal(entry.querySelector('.transfer-sender').textContent, 'M-AB[U+202E]CD (not verified)');
  assert.equal(c.$('member-list').textContent.includes(RLO), false, 'the member list shows no override either');
  await waitFor(() => entry.querySelector('.act-area button'), 'the download button');
  entry.querySelector('.act-area button').click();
  assert.equal(c.downloads.at(-1).name, 'invoice_2024fdp.exe');
  c.close();
});
