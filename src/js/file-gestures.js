// Files given by hand rather than through the attach button: dropped on the room screen, or an
// image pasted into the message box.
import { clockTextForName } from './clock.js';

/** The name a pasted image is sent under. */
export function pastedImageName(when) {
  return `pasted image ${clockTextForName(when)}.png`;
}

function carriesFiles(event) {
  return Boolean(event.dataTransfer) && [...event.dataTransfer.types].includes('Files');
}

/**
 * Files dropped on `zone` go to `sendFiles` as one batch; `highlight` wears the class "drop-target" while
 * files are dragged over the zone. A file dropped anywhere else is refused rather than opened
 * in place of the page.
 */
export function wireDrop(zone, highlight, sendFiles) {
  // Entering a child fires its own dragenter before the parent's dragleave.
  let depth = 0;
  const clear = () => {
    depth = 0;
    highlight.classList.remove('drop-target');
  };
  zone.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    depth += 1;
    highlight.classList.add('drop-target');
  });
  zone.addEventListener('dragleave', (event) => {
    if (!carriesFiles(event)) return;
    depth -= 1;
    if (depth <= 0) clear();
  });
  zone.addEventListener('drop', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    clear();
    if (event.dataTransfer.files.length > 0) sendFiles([...event.dataTransfer.files]);
  });
  document.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = zone.contains(event.target) ? 'copy' : 'none';
  });
  document.addEventListener('drop', (event) => {
    if (carriesFiles(event)) event.preventDefault();
  });
}

/** Images pasted into `input` are sent as one batch; pasted text goes into the box as ever. */
export function wirePaste(input, sendFiles, now = () => new Date()) {
  input.addEventListener('paste', (event) => {
    const images = event.clipboardData
      ? [...event.clipboardData.files].filter((file) => file.type.startsWith('image/'))
      : [];
    if (images.length === 0) return;
    event.preventDefault();
    const name = pastedImageName(now());
    sendFiles(images.map((image) => new File([image], name, { type: image.type })));
  });
}
