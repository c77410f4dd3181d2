// The chat history: new entries are followed only while the user is at its end; otherwise a
// "new messages" marker appears, which takes the user down when pressed.
//
// Reading the history's scroll height lays out the whole history, so entries that arrive
// between two frames are appended at once and the view is brought to the end once, in the next
// frame; whether the user was at the end is read once per frame, before the first of them.

// Within this distance of the end counts as at the end (rounding, half a line scrolled up).
const AT_END_SLACK_PX = 24;
// Entries kept in the page: hours of chat to scroll back through, while a long or flooded
// history still costs a frame little to lay out. The oldest go first, files' entries last.
export const MAX_ENTRIES = 2000;

const $ = (id) => document.getElementById(id);

// The frame's pending scroll: null while none is scheduled, else whether to follow the end.
let followInFrame = null;

function atEnd(history) {
  return history.scrollHeight - history.scrollTop - history.clientHeight <= AT_END_SLACK_PX;
}

function scrollToEnd() {
  const history = $('chat-history');
  history.scrollTop = history.scrollHeight;
  $('new-messages-marker').classList.add('hidden');
}

// Entries marked "held" (a file's, with its Cancel or Download button) are passed over while
// there are others to drop; past the limit on their own, the oldest of them go too.
function dropOldest(history) {
  let entry = history.firstElementChild;
  while (history.childElementCount > MAX_ENTRIES && entry) {
    const next = entry.nextElementSibling;
    if (!('held' in entry.dataset)) entry.remove();
    entry = next;
  }
  while (history.childElementCount > MAX_ENTRIES) history.firstElementChild.remove();
}

function finishFrame() {
  const follow = followInFrame;
  followInFrame = null;
  if (follow) scrollToEnd();
  else $('new-messages-marker').classList.remove('hidden');
}

/**
 * Adds an entry at the end. The user's own entries always bring the end into sight; another's
 * does only when the user was already there.
 */
export function appendEntry(entry, { own = false } = {}) {
  const history = $('chat-history');
  if (followInFrame === null) {
    followInFrame = atEnd(history);
    window.requestAnimationFrame(finishFrame);
  }
  if (own) followInFrame = true;
  history.appendChild(entry);
  dropOldest(history);
}

export function wireHistory() {
  const history = $('chat-history');
  $('new-messages-marker').addEventListener('click', scrollToEnd);
  history.addEventListener('scroll', () => {
    if (atEnd(history)) $('new-messages-marker').classList.add('hidden');
  });
}
