// How sizes, speeds and times left read in a transfer's row.

const oneDecimal = (n) => (Math.round(n * 10) / 10).toFixed(1);

/** Sizes as people read them, in powers of 1000: "812 B", "48.2 kB", "12.4 MB", "1.1 GB". */
export function sizeText(bytes) {
  if (bytes < 1000) return `${bytes} B`;
  const units = ['kB', 'MB', 'GB', 'TB'];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 999.95 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${oneDecimal(value)} ${units[unit]}`;
}

/** "45 s left", "3 min left", "1 h 5 min left"; empty while the speed is unknown. */
export function timeLeftText(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  const whole = Math.ceil(seconds);
  if (whole < 60) return `${whole} s left`;
  const minutes = Math.ceil(whole / 60);
  if (minutes < 60) return `${minutes} min left`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

/** "45% · 3.2 MB/s · 12 s left" for `done` of `total` bytes moved at `rate` bytes per second. */
export function progressText(done, total, rate) {
  const percent = total > 0 ? Math.floor((done * 100) / total) : 100;
  const parts = [`${percent}%`];
  if (rate > 0) parts.push(`${sizeText(Math.round(rate))}/s`, timeLeftText((total - done) / rate));
  return parts.filter(Boolean).join(' · ');
}
