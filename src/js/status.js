// The status line: the connection's state, and short notices that give way to it again.
import { showStatus, showStatusDot } from './view.js';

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

function showConnectionState() {
  noticeTimer = null;
  showStatus(CONNECTION_TEXTS[connectionState]);
}

/** The connection is 'connecting', 'online' or 'offline'; a change shows at once. */
export function setConnectionState(state) {
  connectionState = state;
  clearTimeout(noticeTimer);
  showStatusDot(state);
  showConnectionState();
}

/** Shows `text` for a few seconds, then the connection's state again. */
export function showNotice(text) {
  clearTimeout(noticeTimer);
  showStatus(text);
  noticeTimer = setTimeout(showConnectionState, NOTICE_MS);
}
