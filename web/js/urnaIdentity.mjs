// Ballot-box identity: checks an image before it is imported and applies the stored identity to a
// Round. Identity lands only when a round starts, never under votes already in a round.
// The sides of the stage are the gift rules' own list, so both modules always agree.
/** @import { Issue } from '../../types/config' */
/** @import { Round, UrnsIdentity } from '../../types/round' */
export { URNA_SIDES } from './giftRules.mjs';

export const MAX_URNA_IMAGE_BYTES = 8388608;
/** @type {readonly string[]} */
export const ALLOWED_IMAGE_EXTENSIONS = Object.freeze(['png', 'jpg', 'jpeg', 'webp']);

const MIB = 1048576;

/** @param {unknown} name */
export function imageExtension(name) {
  const text = name === undefined || name === null ? '' : String(name).trim();
  const match = /\.([A-Za-z0-9]+)$/.exec(text);
  return match ? match[1].toLowerCase() : '';
}

/**
 * @param {string} message
 * @returns {{ ok: false, issues: Issue[] }}
 */
const refuse = (message) => ({ ok: false, issues: [{ field: 'image', message }] });

/** @param {unknown} value */
function plainValue(value) {
  if (value === undefined) return 'undefined';
  if (typeof value === 'number') return String(value);
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/**
 * @param {{ name?: unknown, size?: unknown } | null | undefined} file a File, or its name and size in bytes
 * @returns {{ ok: false, issues: Issue[] } | { ok: true, extension: string, issues: Issue[] }}
 */
export function validateImageFile(file) {
  /** @type {{ name?: unknown, size?: unknown }} */
  const { name, size } = file && typeof file === 'object' ? file : {};
  const extension = imageExtension(name);
  if (extension === '') {
    let shown;
    try {
      shown = JSON.stringify(name ?? null) ?? 'null';
    } catch {
      shown = String(name);
    }
    return refuse(`imagem esperada com extensão; recebido ${shown}`);
  }
  if (!ALLOWED_IMAGE_EXTENSIONS.includes(extension)) {
    return refuse(`formato esperado png, jpg, jpeg, webp; recebido ${JSON.stringify(`.${extension}`)}`);
  }
  if (typeof size !== 'number' || !Number.isFinite(size) || size <= 0) {
    return refuse(`tamanho esperado maior que zero; recebido ${plainValue(size)}`);
  }
  if (size > MAX_URNA_IMAGE_BYTES) {
    return refuse(`imagem de até 8 MB; recebido ${Math.round(size / MIB)} MB`);
  }
  return { ok: true, extension, issues: [] };
}

/**
 * @param {unknown} value
 * @returns {value is string}
 */
const filled = (value) => typeof value === 'string' && value !== '';

/**
 * @param {Round} round
 * @param {UrnsIdentity | null | undefined} urns
 * @param {{ force?: boolean }} [options]
 */
export function applyUrnaIdentity(round, urns, options) {
  const force = Boolean(options?.force);
  if (!urns || typeof urns !== 'object') return round;
  if (round.status === 'running' && !force) return round;
  for (const side of /** @type {const} */ (['left', 'right'])) {
    const identity = urns[side];
    if (!identity || typeof identity !== 'object') continue;
    const box = round[side];
    if (filled(identity.label)) box.label = identity.label;
    if (filled(identity.color)) box.color = identity.color;
    if (filled(identity.sequence)) box.sequence = identity.sequence;
    box.imagePath = typeof identity.imagePath === 'string' ? identity.imagePath : '';
  }
  return round;
}

/** @param {{ label?: unknown, sequence?: unknown, color?: unknown } | null | undefined} identity */
export function identityPreview(identity) {
  /** @type {{ label?: unknown, sequence?: unknown, color?: unknown }} */
  const { label, sequence, color } = identity && typeof identity === 'object' ? identity : {};
  /** @type {(value: unknown, fallback: string) => string} */
  const shown = (value, fallback) => (filled(value) ? value : fallback);
  return `${shown(label, 'sem rótulo')} · voto ${shown(sequence, '--')} · ${shown(color, 'sem cor')}`;
}
