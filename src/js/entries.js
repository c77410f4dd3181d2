// Entries of the chat history: each is built from a record of the conversation and returned as
// an element for the history view.
import { clockText } from './clock.js';
import { visibleName } from './names.js';
import { drawPerson } from './person-view.js';

// Text shown of a long message until the reader asks for the rest: laying out tens of thousands
// of characters per entry, for every entry that arrives, is what stalls a page.
const SHOWN_TEXT_LENGTH = 2000;

// The entry's local time, "HH:MM", with the full moment for assistive technology and tools.
export function makeTime(when) {
  const time = document.createElement('time');
  time.className = 'entry-time';
  time.dateTime = when.toISOString();
  time.textContent = clockText(when);
  return time;
}

/** A text message: { dir, from, text, at }; a received one carries how sure its sender is. */
export function makeTextEntry(record) {
  const { dir } = record;
  const entry = document.createElement('div');
  entry.className = 'chat-message ' + dir;
  const label = document.createElement('small');
  label.style.cssText = 'display: block; font-weight: 700; margin-bottom: 4px; opacity: 0.8;';
  label.style.color = dir === 'sent' ? '#fff' : 'var(--primary)';
  drawPerson(label, record.from);
  const body = document.createElement('div');
  body.className = 'message-text';
  entry.append(label, makeTime(new Date(record.at)));
  // Beside the time, how far our text got.
  if (record.delivery) entry.append(Object.assign(document.createElement('small'), { className: 'delivery' }));
  entry.append(body);
  drawDelivery(entry, record);
  showText(entry, body, record.text);
  if (dir === 'received') entry.dataset.identity = record.from.status;
  // A text of a page of the previous release has no id of its own: the local one stands in.
  entry.dataset.id = record.message ? record.message.id : record.id;
  if (record.from.id) entry.dataset.from = record.from.id;
  return entry;
}

/**
 * How far our text got: "Delivered to 2 of 3", with who in the tooltip, or that nobody was
 * connected to get it.
 */
export function drawDelivery(entry, record) {
  const line = entry.querySelector('.delivery');
  if (!line || !record.delivery) return;
  const { expected, delivered, nobody } = record.delivery;
  const got = expected.filter((p) => delivered.includes(p.id));
  const missing = expected.filter((p) => !delivered.includes(p.id));
  entry.dataset.delivered = `${got.length}/${expected.length}`;
  if (got.length === 0 && nobody) line.textContent = 'Not delivered \u2014 nobody is connected';
  else line.textContent = expected.length > 0 ? `Delivered to ${got.length} of ${expected.length}` : '';
  const names = (people) => people.map((p) => visibleName(p.text)).join(', ');
  line.title = [got.length ? `Delivered: ${names(got)}` : '', missing.length ? `Not delivered yet: ${names(missing)}` : '']
    .filter(Boolean).join('\n');
}

// A long text shows its beginning, with a button that shows the whole.
function showText(entry, body, text) {
  if (text.length <= SHOWN_TEXT_LENGTH) {
    body.textContent = text;
    return;
  }
  entry.classList.add('long-text');
  body.textContent = text.slice(0, SHOWN_TEXT_LENGTH) + '\u2026';
  const more = document.createElement('button');
  more.type = 'button';
  more.className = 'btn-pro small show-more';
  more.textContent = `Show all ${text.length} characters`;
  more.addEventListener('click', () => {
    body.textContent = text;
    more.remove();
  });
  entry.append(more);
}

/** A line across the history about the room itself, such as "M-XXXXX joined". */
export function makeNoticeEntry(record) {
  const entry = document.createElement('div');
  // "Earlier" parts what was kept from before from what comes now.
  entry.className = record.divider ? 'chat-notice history-divider' : 'chat-notice';
  entry.textContent = visibleName(record.text);
  return entry;
}
