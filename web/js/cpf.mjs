// The viewer's CPF: the mask shown while it is typed and the check-digit test that keeps an invalid
// number from ever reaching the vote server.

export const CPF_INVALID_MESSAGE = 'CPF inválido. Use 000.000.000-00';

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
