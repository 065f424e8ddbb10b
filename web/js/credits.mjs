// Reais and votes: each whole real is one vote, and partial reais are refused so no centavos are left
// over. The smallest charge is the payment gateway's smallest Pix.
import { describeValue } from './giftRules.mjs';

export const ASAAS_MIN_REAIS = 5;
export const ASAAS_MIN_CENTS = 500;

// A field's text or a number; an empty text is no amount at all.
/** @param {unknown} value */
export function readAmount(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

/**
 * @param {unknown} value
 * @returns {value is number}
 */
const isWholeVote = (value) => Number.isInteger(value) && value >= ASAAS_MIN_REAIS;

/** @param {unknown} reais */
export function centsFromReais(reais) {
  if (!isWholeVote(reais)) throw new Error(`reais esperado inteiro ≥ 5; recebido ${describeValue(reais)}`);
  return reais * 100;
}

/** @param {unknown} value */
export function clampVoteReais(value) {
  const amount = readAmount(value);
  return isWholeVote(amount) ? amount : ASAAS_MIN_REAIS;
}

/** @param {unknown} cents */
export function votesFromCents(cents) {
  if (!Number.isInteger(cents)) throw new Error(`centavos esperado inteiro; recebido ${describeValue(cents)}`);
  if (cents < ASAAS_MIN_CENTS) {
    throw new Error(`cobrança mínima é R$ 5 (500 centavos); recebido ${describeValue(cents)}`);
  }
  if (cents % 100 !== 0) {
    throw new Error(`voto conta real inteiro (múltiplo de 100 centavos); recebido ${describeValue(cents)}`);
  }
  return cents / 100;
}
