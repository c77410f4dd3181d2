// The history entry of a file: name, size, who sends to whom, and one row per other party (each
// receiver of our file, or the sender of theirs) with its state, progress, speed and time left.
// It is drawn from the file's transfer record (transfers.js) and drawn again when that changes.
import { makeTime } from './entries.js';
import { savedFileName, visibleName } from './names.js';
import { drawPerson } from './person-view.js';
import { sizeText } from './transfer-texts.js';
import { RUNNING } from './transfers.js';

function element(tag, className, text) {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/**
 * A new entry for the transfer record `transfer`; `onCancel` runs when Cancel is pressed,
 * `onSaved` when the received file is saved.
 */
export function makeTransferEntry(transfer, onCancel, onSaved) {
  const { info, dir } = transfer;
  const entry = element('div', 'chat-message transfer ' + dir);
  entry.id = 'transfer-' + info.transferId;
  // Its buttons stay needed after much chat: the history drops it only after the others.
  entry.dataset.held = '';
  entry.dataset.from = visibleName(transfer.from.text);
  const label = drawPerson(element('small', 'transfer-sender'), transfer.from);
  label.style.cssText = 'font-weight: 700; opacity: 0.8;';
  const name = element('b', 'file-name', visibleName(info.name));
  const size = element('span', 'file-size', sizeText(info.size));
  const cancel = element('button', 'btn-pro transfer-cancel', 'Cancel');
  cancel.type = 'button';
  cancel.addEventListener('click', onCancel);
  entry.append(label, makeTime(new Date(transfer.at)), document.createElement('br'), name, ' ', size,
    element('div', 'transfer-route'), element('div', 'transfer-rows'), cancel, element('div', 'act-area'));
  savedListeners.set(entry, onSaved);
  drawTransfer(entry, transfer);
  return entry;
}

const savedListeners = new WeakMap();

function makeRow(peerKey) {
  const row = element('div', 'transfer-row');
  row.dataset.peer = peerKey;
  const bar = element('progress', 'transfer-bar');
  bar.max = 100;
  bar.value = 0;
  row.append(element('span', 'transfer-peer'), ' ', element('span', 'transfer-status'), bar);
  return row;
}

// Rows are made once, in the record's order, and then only changed where the record changed.
function drawRow(rowsElement, row) {
  let shown = [...rowsElement.children].find((r) => r.dataset.peer === row.peerKey);
  if (!shown) {
    shown = makeRow(row.peerKey);
    rowsElement.appendChild(shown);
  }
  const peer = shown.querySelector('.transfer-peer');
  if (peer.dataset.text !== row.person.text) {
    peer.dataset.text = row.person.text;
    drawPerson(peer, row.person);
  }
  const status = shown.querySelector('.transfer-status');
  if (status.textContent !== row.text) status.textContent = row.text;
  const bar = shown.querySelector('progress');
  if (bar.value !== row.percent) bar.value = row.percent;
  if (shown.dataset.state !== row.state) {
    shown.dataset.state = row.state;
    bar.classList.toggle('hidden', !RUNNING.has(row.state));
  }
}

/** Brings `entry` up to date with its transfer record. */
export function drawTransfer(entry, transfer) {
  const rowsElement = entry.querySelector('.transfer-rows');
  for (const row of transfer.rows) drawRow(rowsElement, row);
  entry.dataset.state = transfer.state;
  entry.querySelector('.transfer-cancel').classList.toggle('hidden', !RUNNING.has(transfer.state));
  const names = transfer.rows.map((row) => visibleName(row.person.text));
  entry.querySelector('.transfer-route').textContent = transfer.dir === 'sent'
    ? `Me → ${names.join(', ') || 'nobody'}`
    : `${entry.dataset.from} → me`;
  if (transfer.file && !entry.querySelector('.act-area button')) offerDownload(entry, transfer);
  // Kept from an earlier visit: the file itself was not kept, only whether it was saved.
  if (transfer.restored && transfer.dir === 'received') {
    entry.querySelector('.act-area').textContent = transfer.saved ? 'Saved' : 'Not saved';
  }
}

// A "Download" button that saves the received file under the name the entry shows.
function offerDownload(entry, transfer) {
  const name = savedFileName(transfer.info.name);
  const button = element('button', 'btn-pro primary', 'Download');
  button.type = 'button';
  button.style.marginTop = '10px';
  let url = null;
  button.addEventListener('click', () => {
    // The Blob's parts stay in storage until the room is left, so it can be saved again.
    if (!url) url = URL.createObjectURL(transfer.file);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
    savedListeners.get(entry)(transfer);
  });
  entry.querySelector('.act-area').appendChild(button);
}

// Names listed in an offer's entry; the rest are counted.
const NAMES_SHOWN = 10;

/**
 * A new entry for the offer record `offer` (a batch of files a peer wants to send):
 * `onAnswer(yes)` runs when it is accepted or declined, by its buttons or by Enter and Escape
 * while the entry has focus.
 */
export function makeOfferEntry(offer, onAnswer) {
  const entry = element('div', 'chat-message offer received');
  entry.dataset.held = '';
  entry.tabIndex = 0;
  const label = drawPerson(element('small', 'transfer-sender'), offer.from);
  label.style.cssText = 'font-weight: 700; opacity: 0.8;';
  const count = offer.files.length;
  const summary = element('b', 'offer-summary', count === 1 ? 'Offers a file' : `Offers ${count} files`);
  const names = element('ul', 'offer-files');
  for (const file of offer.files.slice(0, NAMES_SHOWN)) {
    const item = element('li', 'offer-file');
    item.append(element('span', 'file-name', visibleName(file.name)), ' ', element('span', 'file-size', sizeText(file.size)));
    names.appendChild(item);
  }
  if (count > NAMES_SHOWN) names.appendChild(element('li', 'offer-more', `and ${count - NAMES_SHOWN} more`));
  const accept = element('button', 'btn-pro primary accept-file', 'Accept');
  const decline = element('button', 'btn-pro decline-file', 'Decline');
  accept.type = 'button';
  decline.type = 'button';
  const answer = (yes) => {
    if (entry.dataset.state === 'offered') onAnswer(yes);
  };
  accept.addEventListener('click', () => answer(true));
  decline.addEventListener('click', () => answer(false));
  entry.addEventListener('keydown', (event) => {
    // Enter on a button is that button's own click.
    if (event.key === 'Enter' && event.target === entry) answer(true);
    else if (event.key === 'Escape') answer(false);
    else return;
    event.preventDefault();
  });
  const buttons = element('div', 'offer-buttons');
  buttons.append(accept, ' ', decline);
  entry.append(label, makeTime(new Date(offer.at)), document.createElement('br'), summary, ' ',
    element('span', 'offer-total', sizeText(offer.total)), names, element('div', 'offer-status'), buttons);
  drawOffer(entry, offer);
  return entry;
}

/** Brings the offer's `entry` up to date with its record. */
export function drawOffer(entry, offer) {
  entry.dataset.state = offer.state;
  entry.querySelector('.offer-buttons').classList.toggle('hidden', offer.state !== 'offered');
  entry.querySelector('.offer-status').textContent = offer.text;
}
