// Texts that must fit a fixed box on the stage whatever the configuration allows (a million points per unit,
// 4-digit numbers). Sizes follow the text's length through the CSS property --chars, so no frame measures text.

// Counts stay exact up to seven digits, then read as "12,3 mi", "4,5 bi", "1,0 tri": one decimal, cut
// (never rounded up), so a board never shows more than it counted.
/** @type {readonly [number, string][]} */
const COMPACT = [
  [1e12, 'tri'],
  [1e9, 'bi'],
  [1e6, 'mi'],
];
export const COMPACT_FROM = 1e7;

/** @param {unknown} value */
export function compactCount(value) {
  const n = Number(value);
  if (!Number.isFinite(n) || Math.abs(n) < COMPACT_FROM) return String(value);
  const [unit, name] = /** @type {[number, string]} the smallest unit is below COMPACT_FROM */ (
    COMPACT.find(([size]) => Math.abs(n) >= size)
  );
  const tenths = Math.trunc(n / (unit / 10));
  return `${(tenths / 10).toFixed(1).replace('.', ',')} ${name}`;
}

// The number inside a text such as "+15000000 PONTOS" in its compact form.
/** @param {unknown} text */
export function compactNumbersIn(text) {
  return String(text).replace(/\d{8,}/g, (digits) => compactCount(Number(digits)));
}

// Gives `el` the length CSS sizes it by: the whole text, or its longest word where the text may wrap.
/**
 * @param {HTMLElement | null | undefined} el
 * @param {unknown} text
 * @param {{ longestWord?: boolean }} [options]
 */
export function setChars(el, text, { longestWord = false } = {}) {
  if (!el) return;
  const value = String(text);
  const length = longestWord ? Math.max(1, ...value.split(/\s+/).map((word) => word.length)) : Math.max(1, value.length);
  const chars = String(length);
  if (el.style.getPropertyValue('--chars') !== chars) el.style.setProperty('--chars', chars);
}
