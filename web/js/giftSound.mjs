// Confirmation sounds of gift rules: imported-file checks, the per-vote plan, and a player that caps
// how many play at once and falls back to the built-in chord when a file cannot be played.

export const MAX_SOUND_OVERLAP = 3;
export const MAX_SOUND_BYTES = 5 * 1024 * 1024;
/** @type {readonly string[]} */
export const ALLOWED_SOUND_EXTENSIONS = Object.freeze(['mp3', 'wav', 'ogg']);

const MB = 1024 * 1024;

/** @param {unknown} name */
export function soundExtension(name) {
  const match = /\.([A-Za-z0-9]+)$/.exec(String(name ?? '').trim());
  return match ? match[1].toLowerCase() : '';
}

/**
 * @param {string} message
 * @returns {{ ok: false, issues: import('../../types/config').Issue[] }}
 */
const fail = (message) => ({ ok: false, issues: [{ field: 'sound', message }] });

/**
 * @param {{ name?: unknown, size?: unknown } | null | undefined} file a File, or its name and size in bytes
 * @returns {ReturnType<typeof fail> | { ok: true, extension: string, issues: [] }}
 */
export function validateSoundFile(file) {
  const name = file ? file.name : undefined;
  const size = file ? file.size : undefined;
  const extension = typeof name === 'string' ? soundExtension(name) : '';
  if (!extension) {
    return fail(`arquivo esperado com extensão; recebido ${JSON.stringify(name ?? null)}`);
  }
  if (!ALLOWED_SOUND_EXTENSIONS.includes(extension)) {
    return fail(`formato esperado ${ALLOWED_SOUND_EXTENSIONS.join(', ')}; recebido ".${extension}"`);
  }
  if (typeof size !== 'number' || !Number.isFinite(size) || !(size > 0)) {
    return fail(`tamanho esperado maior que zero; recebido ${String(size)}`);
  }
  if (size > MAX_SOUND_BYTES) {
    return fail(
      `arquivo de até ${Math.round(MAX_SOUND_BYTES / MB)} MB; recebido ${Math.round(size / MB)} MB`,
    );
  }
  return { ok: true, extension, issues: [] };
}

/** @param {unknown} value */
const unitVolume = (value) => {
  if (typeof value !== 'number') return null;
  if (!Number.isFinite(value)) return 1;
  return Math.min(1, Math.max(0, value));
};

/**
 * What a confirmation plays: nothing, the built-in chord, or an imported file, at a volume 0 to 1.
 * @typedef {{ kind: 'silent', volume: 0, reason: string }
 *   | { kind: 'asset', name: string, volume: number }
 *   | { kind: 'default', volume: number }} SoundPlan
 */

/**
 * @param {{ sound?: unknown, soundVolume?: unknown } | null | undefined} rule a vote record, or its rule
 * @param {{ muted?: boolean, volume?: unknown }} [settings]
 * @returns {SoundPlan}
 */
export function soundPlan(rule, { muted = false, volume = 1 } = {}) {
  const ruleVolume = unitVolume(rule ? rule.soundVolume : undefined) ?? 1;
  if (muted) return { kind: 'silent', volume: 0, reason: 'mudo ligado' };
  const sound = rule ? rule.sound : undefined;
  if (sound === 'silent') return { kind: 'silent', volume: 0, reason: 'regra sem som' };
  const effective = (unitVolume(volume) ?? 1) * ruleVolume;
  if (sound !== undefined && sound !== null && sound !== 'default') {
    return { kind: 'asset', name: /** @type {string} a rule's imported sound */ (sound), volume: effective };
  }
  return { kind: 'default', volume: effective };
}

/** @param {any} error anything thrown */
const messageOf = (error) =>
  error && typeof error.message === 'string' && error.message ? error.message : String(error);

/**
 * @typedef {{ played: false, reason: string }
 *   | { played: true, kind: 'asset' | 'default', fallback?: string }} SoundResult
 */

/**
 * @param {object} options
 * @param {{ playBuffer: (sound: { url: string, volume: number }) => Promise<unknown> }} options.engine
 * @param {(name: string) => Promise<string | null>} [options.resolveAsset] the URL of an imported sound
 * @param {(plan: SoundPlan) => Promise<unknown> | void} [options.playDefault] the built-in chord
 * @param {number} [options.maxOverlap]
 */
export function createGiftSoundPlayer({
  engine,
  resolveAsset = async () => null,
  playDefault = async () => {},
  maxOverlap = MAX_SOUND_OVERLAP,
}) {
  let playing = 0;

  /** @param {SoundPlan} plan */
  const fallback = async (plan) => {
    try {
      await playDefault(plan);
    } catch {
      // the chord's own failure (no audio at all) leaves the stage silent, nothing more
    }
  };

  /**
   * @param {SoundPlan & { kind: 'asset' }} plan
   * @returns {Promise<SoundResult>}
   */
  async function playAsset(plan) {
    let url;
    try {
      url = await resolveAsset(plan.name);
    } catch (error) {
      await fallback(plan);
      return { played: true, kind: 'default', fallback: messageOf(error) };
    }
    if (!url) {
      await fallback(plan);
      return { played: true, kind: 'default', fallback: 'arquivo-ausente' };
    }
    try {
      await engine.playBuffer({ url, volume: plan.volume });
      return { played: true, kind: 'asset' };
    } catch (error) {
      await fallback(plan);
      return { played: true, kind: 'default', fallback: messageOf(error) };
    }
  }

  /**
   * @param {SoundPlan | null | undefined} plan
   * @returns {Promise<SoundResult>}
   */
  async function play(plan) {
    if (!plan || plan.kind === 'silent') {
      return { played: false, reason: plan ? plan.reason : 'sem som' };
    }
    if (playing >= maxOverlap) return { played: false, reason: 'sobreposicao' };
    playing += 1;
    try {
      if (plan.kind === 'asset') return await playAsset(plan);
      await fallback(plan);
      return { played: true, kind: 'default' };
    } finally {
      playing = Math.max(0, playing - 1);
    }
  }

  return { play, active: () => playing, maxOverlap };
}
