// The chat history: new entries are followed only while the user is at its end; otherwise a
// "new messages" marker appears, which takes the user down when pressed.

// Within this distance of the end counts as at the end (rounding, half a line scrolled up).
const AT_END_SLACK_PX = 24;

const $ = (id) => document.getElementById(id);

function atEnd(history) {
  return history.scrollHeight - history.scrollTop - history.clientHeight <= AT_END_SLACK_PX;
}

function scrollToEnd() {
  const history = $('chat-history');
  history.scrollTop = history.scrollHeight;
  $('new-messages-marker').classList.add('hidden');
}

/**
 * Adds an entry at the end. The user's own entries always bring the end into sight; another's
 * does only when the user was already there.
 */
export function appendEntry(entry, { own = false } = {}) {
  const history = $('chat-history');
  const follow = own || atEnd(history);
  history.appendChild(entry);
  if (follow) scrollToEnd();
  else $('new-messages-marker').classList.remove('hidden');
}

export function wireHistory() {
  const history = $('chat-history');
  $('new-messages-marker').addEventListener('click', scrollToEnd);
  history.addEventListener('scroll', () => {
    if (atEnd(history)) $('new-messages-marker').classList.add('hidden');
  });
}
