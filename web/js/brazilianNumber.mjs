// Numbers as a Brazilian operator types them: "1.000" is one thousand, "1,5" is one and a half. A text
// that cannot be read one way only is refused, never guessed, so no field saves what was not typed.
import { describeValue } from './giftRules.mjs';

const GROUPED = /^[1-9]\d{0,2}(\.\d{3})+$/; // 1.000 · 12.345.678
const PLAIN = /^\d+$/;
const DECIMALS = /^\d+$/;

// The value of the typed text, or null when it is empty or not one number.
/**
 * @param {unknown} text
 * @returns {number | null}
 */
export function parseBrazilianNumber(text) {
  let rest = String(text ?? '').trim();
  let sign = 1;
  if (rest.startsWith('-') || rest.startsWith('+')) {
    if (rest[0] === '-') sign = -1;
    rest = rest.slice(1);
  }
  const commas = rest.split(',');
  if (commas.length > 2) return null;
  const [whole, fraction] = commas;
  if (fraction !== undefined && !DECIMALS.test(fraction)) return null;
  let digits;
  if (PLAIN.test(whole)) digits = whole;
  else if (whole === '' && fraction !== undefined) digits = '0'; // ",5"
  else if (GROUPED.test(whole)) digits = whole.replaceAll('.', '');
  // A single point between digits that cannot be thousands ("2.6", "1.25") is the decimal point of a
  // keypad; with a comma as well it would be ambiguous.
  else if (fraction === undefined && /^\d+\.\d+$/.test(whole)) return sign * Number(whole);
  else return null;
  return sign * Number(fraction === undefined ? digits : `${digits}.${fraction}`);
}

// "1.000.000", "1,5", "-2": the form the fields show and the messages quote.
/** @param {number} value */
export function formatBrazilianNumber(value) {
  if (!Number.isFinite(value)) return String(value);
  const [whole, fraction] = String(Math.abs(value)).split('.');
  if (/e/i.test(whole)) return String(value);
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return `${value < 0 ? '-' : ''}${grouped}${fraction ? `,${fraction}` : ''}`;
}

// Reads one number field. The message names the field as the operator sees it, speaks its unit and quotes
// the text as typed; `field` is where the value goes.
/**
 * @param {unknown} text
 * @param {{ field: string, name: string, unit?: string, min: number, max: number, integer?: boolean }} options
 * @returns {{ ok: true, value: number } | { ok: false, issue: import('../../types/config').Issue }}
 */
export function readNumberField(text, { field, name, unit = '', min, max, integer = false }) {
  const value = parseBrazilianNumber(text);
  if (value !== null && value >= min && value <= max && (!integer || Number.isInteger(value))) {
    return { ok: true, value };
  }
  const kind = integer ? 'número inteiro' : 'número';
  const range = `${formatBrazilianNumber(min)} a ${formatBrazilianNumber(max)}${unit ? ` ${unit}` : ''}`;
  return {
    ok: false,
    issue: { field, message: `${name}: esperado ${kind} de ${range}; recebido ${describeValue(String(text ?? ''))}` },
  };
}
