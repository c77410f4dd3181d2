// A modal dialog: while open, focus sits inside it and Tab cycles through its controls only,
// the page behind it is inert, Escape calls the dialog's own way out, and on closing focus goes
// back where it was.

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

const open = new Map(); // dialog element -> { returnTo, background, onKey }

function focusables(dialog) {
  return [...dialog.querySelectorAll(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

function keepTabInside(dialog, event) {
  const items = focusables(dialog);
  if (items.length === 0) {
    event.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const inside = dialog.contains(document.activeElement);
  if (event.shiftKey && (!inside || document.activeElement === first)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || document.activeElement === last)) {
    event.preventDefault();
    first.focus();
  }
}

/**
 * Opens `dialog` over `background` (made inert meanwhile); `onEscape` runs when Escape is
 * pressed. Opening an open dialog again keeps where focus returns to.
 */
export function openDialog(dialog, background, onEscape) {
  if (!open.has(dialog)) {
    const onKey = (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        onEscape();
      } else if (event.key === 'Tab') {
        keepTabInside(dialog, event);
      }
    };
    open.set(dialog, { returnTo: document.activeElement, background, onKey });
    document.addEventListener('keydown', onKey, true);
  }
  background.inert = true;
  background.setAttribute('aria-hidden', 'true');
  dialog.classList.add('active');
  const first = focusables(dialog)[0];
  if (first) first.focus();
}

export function closeDialog(dialog) {
  dialog.classList.remove('active');
  const state = open.get(dialog);
  if (!state) return;
  open.delete(dialog);
  document.removeEventListener('keydown', state.onKey, true);
  state.background.inert = false;
  state.background.removeAttribute('aria-hidden');
  const { returnTo } = state;
  if (returnTo && returnTo.isConnected && typeof returnTo.focus === 'function') returnTo.focus();
}
