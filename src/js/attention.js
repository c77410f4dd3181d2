// Getting the user's attention while the window is in the background: a desktop notification
// for each new message, file or invitation, the unread count in the title ("(3) Moravel"), and
// the taskbar's urgency hint for an invitation. The count goes when the window gets focus.

import { visibleName } from './names.js';

// Longer message texts are cut: a notification is a hint to come back, not the message itself.
const NOTIFICATION_TEXT_LIMIT = 200;
// Notifications one sender's messages and files may raise: a few at once, then one every few
// seconds, so that a burst (or a peer flooding) does not bury the desktop; the title still counts all.
const NOTIFY_BURST = 5;
const NOTIFY_EVERY_MS = 3000;

let env = null;
let baseTitle = '';
let unread = 0;
// Per sender: { tokens, at } of its notification budget.
const budgets = new Map();

function defaultEnvironment() {
  return {
    document,
    window,
    Notification: typeof Notification === 'function' ? Notification : null,
    host: window.moravelHost || null,
  };
}

/**
 * Starts watching the window's focus and asks once for leave to notify (the desktop host grants
 * it to its own page). `environment` replaces the page's globals in tests.
 */
export function startAttention(environment = defaultEnvironment()) {
  env = environment;
  baseTitle = env.document.title;
  unread = 0;
  budgets.clear();
  env.window.addEventListener('focus', clearUnread);
  const { Notification: Notifier } = env;
  if (Notifier && Notifier.permission === 'default') {
    Promise.resolve(Notifier.requestPermission()).catch(() => {});
  }
}

function inBackground() {
  return !env.document.hasFocus();
}

function showTitle() {
  env.document.title = unread > 0 ? `(${unread}) ${baseTitle}` : baseTitle;
}

function clearUnread() {
  if (unread === 0) return;
  unread = 0;
  showTitle();
}

function notify(title, body, tag) {
  const { Notification: Notifier } = env;
  if (!Notifier || Notifier.permission !== 'granted') return;
  const text = body.length > NOTIFICATION_TEXT_LIMIT ? body.slice(0, NOTIFICATION_TEXT_LIMIT) + '…' : body;
  try {
    const shown = new Notifier(title, tag ? { body: text, tag } : { body: text });
    shown.onclick = () => env.window.focus();
  } catch {
    // A notification that cannot be shown leaves the title count as the only sign.
  }
}

// Whether `sender` may raise another notification now; spends one if so.
function withinBudget(sender, now = Date.now()) {
  const budget = budgets.get(sender) || { tokens: NOTIFY_BURST, at: now };
  budget.tokens = Math.min(NOTIFY_BURST, budget.tokens + Math.max(0, now - budget.at) / NOTIFY_EVERY_MS);
  budget.at = now;
  budgets.set(sender, budget);
  if (budget.tokens < 1) return false;
  budget.tokens -= 1;
  return true;
}

function countUnread() {
  unread += 1;
  showTitle();
}

/** A text message from `sender` arrived. */
export function noteMessage(sender, text) {
  if (!env || !inBackground()) return;
  countUnread();
  if (withinBudget(sender)) notify(visibleName(sender), text);
}

/** A file from `sender` was announced. */
export function noteFile(sender, name) {
  if (!env || !inBackground()) return;
  countUnread();
  if (withinBudget(sender)) notify(visibleName(sender), `sent a file: ${visibleName(name)}`);
}

/** `sender` offers the files `files` ({ name }): they come only if the user accepts. */
export function noteOffer(sender, files) {
  if (!env || !inBackground()) return;
  countUnread();
  const what = files.length === 1 ? `a file: ${visibleName(files[0].name)}` : `${files.length} files`;
  if (withinBudget(sender)) notify(visibleName(sender), `offers ${what}`);
}

/** A record joined the conversation: a peer's message or file may call the user back. */
export function noteRecord(record) {
  if (record.dir !== 'received') return;
  if (record.kind === 'text') noteMessage(record.from.text, record.text);
  else if (record.kind === 'file' && !record.asked) noteFile(record.from.text, record.info.name);
  else if (record.kind === 'offer') noteOffer(record.from.text, record.files);
}

/** An invitation from `sender` arrived; the taskbar entry asks for the user too. */
export function noteInvitation(sender) {
  if (!env || !inBackground()) return;
  notify('Incoming Invite', `${visibleName(sender)} wants to connect.`, 'invitation');
  if (env.host) env.host.invoke('plugin:window|request_user_attention').catch(() => {});
}
