// Minutes:seconds text of the round clock. Seconds round up, so the clock shows 00:00 only when no
// time is left at all; minutes are not capped at two digits.
/** @param {number} value */
const pad = (value) => String(value).padStart(2, '0');

/** @param {number} ms */
export function formatClock(ms) {
  const seconds = Number.isFinite(ms) ? Math.max(0, Math.ceil(ms / 1000)) : 0;
  return `${pad(Math.floor(seconds / 60))}:${pad(seconds % 60)}`;
}
