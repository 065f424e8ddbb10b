// How a vote is presented: animation plan (speed, arm, board highlight, particles) and the small
// counter that keeps at most a few confirmation effects on screen. No page access here.
/** @import { AnimationMode, ConfirmEffect } from '../../types/config' */

export const DEFAULT_ANIMATION = 'completa';
export const DEFAULT_EFFECT = 'brilho';
export const MAX_ACTIVE_EFFECTS = 3;
export const PARTICLES_BY_EFFECT = Object.freeze({ brilho: 0, confete: 18, fogos: 24 });
export const REDUCED_MOTION_PARTICLES = 0;
export const SPEED_FACTORS = Object.freeze({ completa: 1, rapida: 0.6, destaque: 1, 'sem-mao': 1 });
// How long an effect layer stays; the longest particle (300 ms delay + 900 ms) ends at 1200 ms.
export const EFFECT_MS = 1400;

/**
 * @template {string} K
 * @param {Readonly<Record<K, number>>} table
 * @param {unknown} value
 * @returns {value is K}
 */
const isKnown = (table, value) => typeof value === 'string' && Object.hasOwn(table, value);
/** @param {number} value */
const roundHalfUp = (value) => Math.floor(value + 0.5);

/** @param {unknown} animation */
export function animationSpeedFactor(animation) {
  return isKnown(SPEED_FACTORS, animation) ? SPEED_FACTORS[animation] : 1;
}

/**
 * @typedef {object} AnimationPlan
 * @property {AnimationMode} animation
 * @property {ConfirmEffect} effect
 * @property {number} speedFactor
 * @property {boolean} showArm
 * @property {boolean} highlightTotal
 * @property {number} particles
 * @property {boolean} reducedMotion
 * @property {boolean} fallback a value this version does not know was replaced by the default
 */

/**
 * @param {{ animation?: unknown, effect?: unknown } | null | undefined} rule
 * @param {{ reducedMotion?: unknown }} [options]
 * @returns {AnimationPlan}
 */
export function animationPlan(rule, options) {
  const reducedMotion = options?.reducedMotion ?? false;
  /** @type {{ animation?: unknown, effect?: unknown }} */
  const source = rule && typeof rule === 'object' ? rule : {};
  const wanted = source.animation;
  const wantedEffect = source.effect;
  const animation = isKnown(SPEED_FACTORS, wanted) ? wanted : DEFAULT_ANIMATION;
  const effect = isKnown(PARTICLES_BY_EFFECT, wantedEffect) ? wantedEffect : DEFAULT_EFFECT;
  const reduced = Boolean(reducedMotion);
  const particles = PARTICLES_BY_EFFECT[effect];
  // A value this version does not know (an older or newer save) plays the defaults, never breaks.
  /** @type {(value: unknown, table: Readonly<Record<string, number>>) => boolean} */
  const replaced = (value, table) => value !== undefined && value !== null && !isKnown(table, value);
  return {
    animation,
    effect,
    speedFactor: animationSpeedFactor(animation),
    showArm: animation !== 'sem-mao',
    highlightTotal: animation === 'destaque',
    particles: reduced ? Math.min(particles, REDUCED_MOTION_PARTICLES) : particles,
    reducedMotion: reduced,
    fallback: replaced(wanted, SPEED_FACTORS) || replaced(wantedEffect, PARTICLES_BY_EFFECT),
  };
}

/** @param {{ cap?: number }} [options] */
export function createEffectQueue(options) {
  const cap = options?.cap ?? MAX_ACTIVE_EFFECTS;
  let count = 0;
  return {
    /**
     * @param {Pick<AnimationPlan, 'particles' | 'effect'> | null | undefined} plan
     * @returns {{ played: false, reason: 'plano-invalido' | 'efeitos-demais', active: number }
     *   | { played: true, particles: number, effect: ConfirmEffect, active: number }}
     */
    trigger(plan) {
      if (!plan || typeof plan.particles !== 'number' || !Number.isFinite(plan.particles)) {
        return { played: false, reason: 'plano-invalido', active: count };
      }
      // Dropped, not delayed: a late effect would no longer match its vote.
      if (count >= cap) return { played: false, reason: 'efeitos-demais', active: count };
      count += 1;
      return { played: true, particles: plan.particles, effect: plan.effect, active: count };
    },
    release() {
      count = Math.max(0, count - 1);
      return count;
    },
    active: () => count,
  };
}

/**
 * @param {number} count
 * @param {() => number} [random]
 * @returns {Record<string, string>[]} custom properties of each particle
 */
export function particleStyles(count, random = Math.random) {
  const total = Number.isFinite(count) ? Math.max(0, Math.floor(count)) : 0;
  const styles = [];
  for (let i = 0; i < total; i += 1) {
    const r1 = random();
    const r2 = random();
    const r3 = random();
    const r4 = random();
    styles.push({
      '--x': `${roundHalfUp(r1 * 100)}%`,
      '--delay': `${roundHalfUp(r2 * 300)}ms`,
      '--drift': `${roundHalfUp((r3 - 0.5) * 80)}px`,
      '--size': `${4 + roundHalfUp(r4 * 6)}px`,
    });
  }
  return styles;
}
