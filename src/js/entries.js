// Entries of the chat history: each is built from data and returned as an element for the view.
import { clockText } from './clock.js';
import { visibleName } from './names.js';

// The entry's local time, "HH:MM", with the full moment for assistive technology and tools.
export function makeTime(when) {
  const time = document.createElement('time');
  time.className = 'entry-time';
  time.dateTime = when.toISOString();
  time.textContent = clockText(when);
  return time;
}

export function makeTextEntry(text, dir, sender, when = new Date()) {
  const entry = document.createElement('div');
  entry.className = 'chat-message ' + dir;
  const label = document.createElement('small');
  label.style.cssText = 'display: block; font-weight: 700; margin-bottom: 4px; opacity: 0.8;';
  label.style.color = dir === 'sent' ? '#fff' : 'var(--primary)';
  label.textContent = visibleName(sender);
  const body = document.createElement('div');
  body.textContent = text;
  entry.append(label, makeTime(when), body);
  return entry;
}

/** A line across the history about the room itself, such as "M-XXXXX joined". */
export function makeNoticeEntry(text) {
  const entry = document.createElement('div');
  entry.className = 'chat-notice';
  entry.textContent = visibleName(text);
  return entry;
}
