// Names that come from others (identifiers, file names) may hold characters that draw nothing
// or reorder the text around them: "invoice_2024<U+202E>fdp.exe" reads as "invoice_2024exe.pdf".
// Wherever a name is shown, each such character is shown as its code ("[U+202E]"); the name a
// file is saved under leaves them out, as the desktop host does with the name it is given.

// Bidi controls and other invisible format characters; the same set the host drops.
const INVISIBLE = '\u061C\u180E\u200B-\u200F\u202A-\u202E\u2060-\u2064\u2066-\u206F\uFEFF\uFFF9-\uFFFB';
// C0 and C1 control characters and DEL.
const CONTROL = '\u0000-\u001F\u007F-\u009F';

const HIDDEN_PATTERN = new RegExp(`[${CONTROL}${INVISIBLE}]`, 'gu');
const INVISIBLE_PATTERN = new RegExp(`[${INVISIBLE}]`, 'gu');
const CONTROL_PATTERN = new RegExp(`[${CONTROL}]`, 'gu');

const codeOf = (character) => `[U+${character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}]`;

/** `text` with every control and invisible format character shown as "[U+XXXX]". */
export function visibleName(text) {
  return String(text).replace(HIDDEN_PATTERN, codeOf);
}

/** The name to save a file under: control characters become "_", invisible ones are dropped. */
export function savedFileName(name) {
  return String(name).replace(INVISIBLE_PATTERN, '').replace(CONTROL_PATTERN, '_');
}
