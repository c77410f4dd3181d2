// The chat history: draws the conversation's records as entries. New entries are followed only
// while the user is at its end; otherwise a "new messages" marker appears, which takes the user
// down when pressed.
//
// Reading the history's scroll height lays out the whole history, so entries that arrive
// between two frames are appended at once and the view is brought to the end once, in the next
// frame; whether the user was at the end is read once per frame, before the first of them.
import { MAX_ENTRIES } from './conversation.js';
import { drawDelivery, makeNoticeEntry, makeTextEntry } from './entries.js';
import { drawOffer, drawTransfer, makeOfferEntry, makeTransferEntry } from './transfer-entry.js';

// Within this distance of the end counts as at the end (rounding, half a line scrolled up).
const AT_END_SLACK_PX = 24;

const $ = (id) => document.getElementById(id);

// The element drawn for each record still in the conversation.
const shown = new Map();
// The frame's pending scroll: null while none is scheduled, else whether to follow the end.
let followInFrame = null;
let fileActions = { cancel() {}, answer() {}, saved() {} };

function atEnd(history) {
  return history.scrollHeight - history.scrollTop - history.clientHeight <= AT_END_SLACK_PX;
}

function scrollToEnd() {
  const history = $('chat-history');
  history.scrollTop = history.scrollHeight;
  $('new-messages-marker').classList.add('hidden');
}

function finishFrame() {
  const follow = followInFrame;
  followInFrame = null;
  if (follow) scrollToEnd();
  else $('new-messages-marker').classList.remove('hidden');
}

function makeEntry(record) {
  switch (record.kind) {
    case 'text': return makeTextEntry(record);
    case 'file': return makeTransferEntry(record, () => fileActions.cancel(record), fileActions.saved);
    case 'offer': return makeOfferEntry(record, (yes) => fileActions.answer(record, yes));
    default: return makeNoticeEntry(record);
  }
}

/**
 * A record joined the conversation: its entry goes at the end. The user's own entries always
 * bring the end into sight; another's does only when the user was already there.
 */
function drawAdded(record, before) {
  const history = $('chat-history');
  if (followInFrame === null) {
    followInFrame = atEnd(history);
    window.requestAnimationFrame(finishFrame);
  }
  if (record.dir === 'sent' && !before) followInFrame = true;
  const entry = makeEntry(record);
  shown.set(record, entry);
  history.insertBefore(entry, (before && shown.get(before)) || null);
  dropOldest(history);
}

// The conversation drops its oldest records past its bound, and their entries go with them; the
// page holds no more entries than that whatever else put some there. Files' entries (with their
// buttons) are passed over while there are others to drop.
function dropOldest(history) {
  let entry = history.firstElementChild;
  while (history.childElementCount > MAX_ENTRIES && entry) {
    const next = entry.nextElementSibling;
    if (!('held' in entry.dataset)) entry.remove();
    entry = next;
  }
  while (history.childElementCount > MAX_ENTRIES) history.firstElementChild.remove();
}

// An entry no longer in the page (the page is going) is not drawn again.
function drawChanged(record) {
  const entry = shown.get(record);
  if (!entry || !entry.isConnected) return;
  if (record.kind === 'file') drawTransfer(entry, record);
  else if (record.kind === 'offer') drawOffer(entry, record);
  else if (record.kind === 'text') drawDelivery(entry, record);
}

function drawRemoved(record) {
  const entry = shown.get(record);
  shown.delete(record);
  if (entry) entry.remove();
}

/** What the history draws, for the conversation's listeners. */
export const historyView = Object.freeze({ added: drawAdded, changed: drawChanged, removed: drawRemoved });

/**
 * Wires the marker and the scrolling; `actions.cancel(record)` runs when a file's Cancel is
 * pressed, `actions.answer(record, yes)` when an offer is accepted or declined,
 * `actions.saved(record)` when a received file is saved.
 */
export function wireHistory(actions) {
  fileActions = actions;
  const history = $('chat-history');
  $('new-messages-marker').addEventListener('click', scrollToEnd);
  history.addEventListener('scroll', () => {
    if (atEnd(history)) $('new-messages-marker').classList.add('hidden');
  });
}
