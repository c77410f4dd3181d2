// What the header's status line says: the connection's state, or a short notice that gives way
// to it again after a few seconds. The view draws it.

// Long enough to read a notice such as "Invite sent to M-XXXXX", short enough not to hide the
// connection's state for long.
const NOTICE_MS = 4000;

const CONNECTION_TEXTS = {
  connecting: 'Connecting...',
  online: 'Online.',
  offline: 'Offline \u2014 reconnecting...',
  'identity-taken': 'Identifier taken \u2014 another key owns it; invitations will not reach you.',
  refused: 'The server refused this profile\u2019s registration.',
};

let connectionState = 'connecting';
let noticeTimer = null;
let draw = () => {};

/** `listener({ text, state })` draws the line: its text, and the connection's state for its dot. */
export function watchStatusLine(listener) {
  draw = listener;
}

function showConnectionState() {
  noticeTimer = null;
  draw({ text: CONNECTION_TEXTS[connectionState], state: connectionState });
}

/** The connection is 'connecting', 'online' or 'offline' (or refused); a change shows at once. */
export function setConnectionState(state) {
  connectionState = state;
  clearTimeout(noticeTimer);
  showConnectionState();
}

/** Shows `text` for a few seconds, then the connection's state again. */
export function showNotice(text) {
  clearTimeout(noticeTimer);
  draw({ text, state: connectionState });
  noticeTimer = setTimeout(showConnectionState, NOTICE_MS);
}
