// The viewer's CPF: the mask shown while it is typed and the check-digit test that keeps an invalid
// number from ever reaching the vote server.

export const CPF_INCOMPLETE_MESSAGE = 'Digite os 11 dígitos do CPF, como em 000.000.000-00.';
export const CPF_INVALID_MESSAGE = 'Estes números não formam um CPF válido. Confira os dígitos.';

/** @param {unknown} value */
const onlyDigits = (value) => String(value ?? '').replace(/[^0-9]/g, '');

/** @param {unknown} value */
export function cpfDigits(value) {
  return onlyDigits(value).slice(0, 11);
}

/** @param {unknown} value */
export function maskCpf(value) {
  const d = cpfDigits(value);
  if (d.length <= 3) return d;
  if (d.length <= 6) return `${d.slice(0, 3)}.${d.slice(3)}`;
  if (d.length <= 9) return `${d.slice(0, 3)}.${d.slice(3, 6)}.${d.slice(6)}`;
  return `${d.slice(0, 3)}.${d.slice(3, 6)}.${d.slice(6, 9)}-${d.slice(9)}`;
}

/**
 * Why a typed CPF cannot be sent, in the viewer's words; '' for a valid one.
 * @param {unknown} value
 */
export function cpfProblem(value) {
  const d = cpfDigits(value);
  if (d.length !== 11) return CPF_INCOMPLETE_MESSAGE;
  return isValidCpf(d) ? '' : CPF_INVALID_MESSAGE;
}

/**
 * Where the caret goes in a masked CPF so that `count` digits stand before it.
 * @param {string} masked
 * @param {number} count
 */
export function caretAfterDigits(masked, count) {
  if (count <= 0) return 0;
  let seen = 0;
  for (let i = 0; i < masked.length; i += 1) {
    if (masked[i] >= '0' && masked[i] <= '9') seen += 1;
    if (seen === count) return i + 1;
  }
  return masked.length;
}

// Weights run from length + 1 down to 2; (sum × 10) mod 11, where 10 becomes 0.
/** @param {string} digits */
function checkDigit(digits) {
  let sum = 0;
  for (let i = 0; i < digits.length; i += 1) sum += Number(digits[i]) * (digits.length + 1 - i);
  const digit = (sum * 10) % 11;
  return digit === 10 ? 0 : digit;
}

/** @param {unknown} value */
export function isValidCpf(value) {
  const d = cpfDigits(value);
  if (d.length !== 11 || /^(\d)\1{10}$/.test(d)) return false;
  return checkDigit(d.slice(0, 9)) === Number(d[9]) && checkDigit(d.slice(0, 10)) === Number(d[10]);
}

/** @param {unknown} value */
export function makeCpf(value) {
  const base = onlyDigits(value).slice(0, 9);
  if (base.length < 9) throw new Error(`nove dígitos esperados para montar CPF; recebido ${String(value)}`);
  const first = checkDigit(base);
  return `${base}${first}${checkDigit(base + first)}`;
}
