// Confirmation effects on the stage canvas: one layer per played effect, removed as one piece after
// EFFECT_MS so a long live never accumulates elements.
import { animationPlan, createEffectQueue, particleStyles, EFFECT_MS } from './voteAnimation.mjs';

export { particleStyles, EFFECT_MS };

/** @type {Record<string, string>} */
const EFFECT_CLASS = { brilho: 'fx-brilho', confete: 'fx-confete', fogos: 'fx-fogos' };

function systemReducedMotion() {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

/** @type {(ms: number, callback: () => void) => () => void} */
const defaultSchedule = (ms, callback) => {
  const handle = setTimeout(callback, ms);
  return () => clearTimeout(handle);
};

/**
 * @param {object} [options]
 * @param {HTMLElement | null} [options.host] where effect layers go; none plays effects without elements
 * @param {ReturnType<typeof createEffectQueue>} [options.queue]
 * @param {() => number} [options.random]
 * @param {boolean} [options.reducedMotion]
 * @param {(ms: number, callback: () => void) => unknown} [options.schedule]
 */
export function createEffectsView({
  host = null,
  queue = createEffectQueue(),
  random = Math.random,
  reducedMotion = systemReducedMotion(),
  schedule = defaultSchedule,
} = {}) {
  let reduced = Boolean(reducedMotion);

  /** @param {Parameters<typeof animationPlan>[0]} vote a vote record, or the rule it came from */
  const plan = (vote) => animationPlan(vote, { reducedMotion: reduced });

  /** @param {{ effect: string, particles: number }} result */
  function buildLayer(result) {
    const doc = /** @type {HTMLElement} only called with a host */ (host).ownerDocument;
    const layer = doc.createElement('div');
    layer.className = `fx ${EFFECT_CLASS[result.effect] || `fx-${result.effect}`}`;
    for (const style of particleStyles(result.particles, random)) {
      const particle = doc.createElement('i');
      // Custom properties through the CSSOM: the page's policy refuses style attributes.
      for (const key of Object.keys(style)) particle.style.setProperty(key, style[key]);
      layer.appendChild(particle);
    }
    return layer;
  }

  /** @param {Parameters<typeof animationPlan>[0]} vote */
  function play(vote) {
    const result = queue.trigger(plan(vote));
    if (!result.played) return result;
    const layer = host ? buildLayer(result) : null;
    if (layer) /** @type {HTMLElement} */ (host).appendChild(layer);
    schedule(EFFECT_MS, () => {
      if (layer) layer.remove();
      queue.release();
    });
    return result;
  }

  return {
    play,
    plan,
    active: () => queue.active(),
    /** @param {unknown} value */
    setReducedMotion(value) {
      reduced = Boolean(value);
    },
  };
}
