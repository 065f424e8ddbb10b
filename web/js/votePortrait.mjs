// Illustrated portraits of the factory numbers, shown on the display and the winner veil.

/** @type {Readonly<Record<string, Readonly<{ src: string, alt: string }>>>} */
export const PORTRAITS = Object.freeze({
  22: Object.freeze({ src: './assets/portrait-22.png', alt: 'Retrato ilustrado do voto 22' }),
  13: Object.freeze({ src: './assets/portrait-13.png', alt: 'Retrato ilustrado do voto 13' }),
});

/**
 * @param {unknown} sequence
 * @returns {{ src: string, alt: string } | null}
 */
export function portraitForSequence(sequence) {
  const key = String(sequence ?? '');
  if (!Object.prototype.hasOwnProperty.call(PORTRAITS, key)) return null;
  const { src, alt } = PORTRAITS[key];
  return { src, alt };
}

// The portrait appears once the whole number is on the display and stays through `fim`.
/** @param {{ phase: string, lcd: string, sequence: string } | null | undefined} side a box snapshot */
export function votePortrait(side) {
  if (!side || side.phase === 'idle') return null;
  if (side.phase !== 'fim' && side.lcd !== side.sequence) return null;
  return portraitForSequence(side.sequence);
}
