// Entries of the chat history: each is built from data and returned as an element for the view.
import { clockText } from './clock.js';

// The entry's local time, "HH:MM", with the full moment for assistive technology and tools.
function makeTime(when) {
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
  label.textContent = sender;
  const body = document.createElement('div');
  body.textContent = text;
  entry.append(label, makeTime(when), body);
  return entry;
}

/** A line across the history about the room itself, such as "M-XXXXX joined". */
export function makeNoticeEntry(text) {
  const entry = document.createElement('div');
  entry.className = 'chat-notice';
  entry.textContent = text;
  return entry;
}

export function makeFileEntry(info, dir, sender, when = new Date()) {
  const entry = document.createElement('div');
  entry.className = 'chat-message ' + dir;
  entry.id = 'transfer-' + info.transferId;
  const label = document.createElement('small');
  label.style.cssText = 'font-weight: 700; opacity: 0.8;';
  label.textContent = sender;
  const name = document.createElement('b');
  name.className = 'file-name';
  name.textContent = info.name;
  const bar = document.createElement('progress');
  bar.value = 0;
  bar.max = 100;
  bar.style.width = '100%';
  const actions = document.createElement('div');
  actions.className = 'act-area';
  entry.append(label, makeTime(when), document.createElement('br'), name, document.createElement('br'), bar, actions);
  return entry;
}

export function setProgress(entry, percent) {
  const bar = entry && entry.querySelector('progress');
  if (bar) bar.value = percent;
}

export function hideProgress(entry) {
  const bar = entry && entry.querySelector('progress');
  if (bar) bar.classList.add('hidden');
}

/** Gives a file entry its "Download" button, which saves `blob` under the entry's file name. */
export function offerDownload(entry, blob) {
  const name = entry.querySelector('.file-name').textContent;
  const button = document.createElement('button');
  button.className = 'btn-pro primary';
  button.style.marginTop = '10px';
  button.textContent = 'Download';
  let url = null;
  button.addEventListener('click', () => {
    // The file stays in memory so that it can be saved again.
    if (!url) url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
  });
  entry.querySelector('.act-area').appendChild(button);
}
