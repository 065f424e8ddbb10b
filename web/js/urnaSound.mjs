// The stage's one audio engine and the two built-in ballot-box sounds.
import { createAudioEngine, DEFAULT_TONE_TYPE } from './audioEngine.mjs';

export { DEFAULT_TONE_TYPE };

export const DIGIT_TONE = Object.freeze({ frequency: 880, duration: 0.05, volume: 0.04, delay: 0 });
export const CONFIRMA_TONES = Object.freeze([
  Object.freeze({ frequency: 1046, duration: 0.07, volume: 0.07, delay: 0 }),
  Object.freeze({ frequency: 1318, duration: 0.07, volume: 0.07, delay: 0.08 }),
  Object.freeze({ frequency: 1568, duration: 0.18, volume: 0.09, delay: 0.16 }),
]);

const engine = createAudioEngine();
/** @type {ReturnType<typeof createAudioEngine>} */
export const urnaAudio = { ...engine, warm: () => engine.warm([[DIGIT_TONE], CONFIRMA_TONES]) };

/** @typedef {Pick<ReturnType<typeof createAudioEngine>, 'tone'> & { sound?: (tones: readonly object[]) => Promise<void> }} ToneEngine */

/** @param {ToneEngine} [engine] */
export function playDigit(engine = urnaAudio) {
  return engine.tone({ ...DIGIT_TONE, type: DEFAULT_TONE_TYPE });
}

/** @param {ToneEngine} [engine] */
export async function playConfirma(engine = urnaAudio) {
  // the three notes as one sound: one buffer source instead of three oscillators and their gains
  if (typeof engine.sound === 'function') return engine.sound(CONFIRMA_TONES);
  await Promise.all(CONFIRMA_TONES.map((t) => engine.tone({ ...t, type: DEFAULT_TONE_TYPE })));
}
