// The three destinations of a paid vote on the web edition and their public names: a box is always
// shown by its ballot number, never by a team label.
/** @import { PixSide } from '../../types/config' */
import { describeValue, isOneOf } from './giftRules.mjs';

/** @type {readonly PixSide[]} */
export const PIX_SIDES = Object.freeze(['left', 'right', 'nulo']);

const PUBLIC_NAMES = Object.freeze({ left: '22', right: '13', nulo: 'nulo' });

/** @param {unknown} side */
const isPixSide = (side) => isOneOf(PIX_SIDES, side);

/**
 * @param {unknown} side
 * @returns {PixSide}
 */
export function assertPixSide(side) {
  if (!isPixSide(side)) throw new Error(`urna esperada left|right|nulo; recebido ${String(side)}`);
  return side;
}

/** @param {unknown} side */
export function publicUrnaName(side) {
  if (!isPixSide(side)) throw new Error(`urna esperada left, right ou nulo; recebido ${describeValue(side)}`);
  return PUBLIC_NAMES[side];
}
