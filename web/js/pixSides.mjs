// The three destinations of a paid vote on the web edition and their public names: a box is always
// shown by its ballot number, never by a team label.
import { describeValue } from './giftRules.mjs';

export const PIX_SIDES = Object.freeze(['left', 'right', 'nulo']);

const PUBLIC_NAMES = Object.freeze({ left: '22', right: '13', nulo: 'nulo' });

const isPixSide = (side) => typeof side === 'string' && PIX_SIDES.includes(side);

export function assertPixSide(side) {
  if (!isPixSide(side)) throw new Error(`urna esperada left|right|nulo; recebido ${String(side)}`);
  return side;
}

export function publicUrnaName(side) {
  if (!isPixSide(side)) throw new Error(`urna esperada left, right ou nulo; recebido ${describeValue(side)}`);
  return PUBLIC_NAMES[side];
}
