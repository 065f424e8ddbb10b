// Confirmation effects on the stage canvas: one layer per played effect, removed as one piece after
// EFFECT_MS so a long live never accumulates elements.
import { animationPlan, createEffectQueue, particleStyles, EFFECT_MS } from './voteAnimation.mjs';

export { particleStyles, EFFECT_MS };

const EFFECT_CLASS = { brilho: 'fx-brilho', confete: 'fx-confete', fogos: 'fx-fogos' };

function systemReducedMotion() {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

const defaultSchedule = (ms, callback) => {
  const handle = setTimeout(callback, ms);
  return () => clearTimeout(handle);
};

export function createEffectsView({
  host = null,
  queue = createEffectQueue(),
  random = Math.random,
  reducedMotion = systemReducedMotion(),
  schedule = defaultSchedule,
} = {}) {
  let reduced = Boolean(reducedMotion);

  const plan = (vote) => animationPlan(vote, { reducedMotion: reduced });

  function buildLayer(result) {
    const doc = host.ownerDocument;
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

  function play(vote) {
    const result = queue.trigger(plan(vote));
    if (!result.played) return result;
    const layer = host ? buildLayer(result) : null;
    if (layer) host.appendChild(layer);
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
    setReducedMotion(value) {
      reduced = Boolean(value);
    },
  };
}
