// Progress comes with every chunk, many times a second. Redrawing an entry each time costs the
// page a style and layout pass per chunk, time taken from the bytes themselves; an entry is
// redrawn at most every PACE_MS instead, with the latest figures.

export const PACE_MS = 250;

/**
 * A pacer for `draw`: note() asks for a redraw, which runs at once if the last one is PACE_MS
 * old, else once when it is (however many notes came meanwhile). stop() drops a redraw still
 * waiting, as when a final state has been shown. `now()` gives milliseconds.
 */
export function makePacer(draw, now = () => Date.now()) {
  let drawnAt = -Infinity;
  let timer = null;
  const run = () => {
    timer = null;
    drawnAt = now();
    draw();
  };
  return {
    note() {
      if (timer !== null) return;
      const wait = drawnAt + PACE_MS - now();
      if (wait <= 0) run();
      else timer = setTimeout(run, wait);
    },
    stop() {
      clearTimeout(timer);
      timer = null;
    },
  };
}
