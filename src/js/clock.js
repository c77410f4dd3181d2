// Local clock texts: entries show "HH:MM", names made from a moment use "HH-MM-SS".

const twoDigits = (n) => String(n).padStart(2, '0');

/** "HH:MM" of `when`, local time, 24-hour. */
export function clockText(when) {
  return `${twoDigits(when.getHours())}:${twoDigits(when.getMinutes())}`;
}

/** "HH-MM-SS" of `when`, local time: fit for a file name on every system. */
export function clockTextForName(when) {
  return `${twoDigits(when.getHours())}-${twoDigits(when.getMinutes())}-${twoDigits(when.getSeconds())}`;
}
