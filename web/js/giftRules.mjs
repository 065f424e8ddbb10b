// Gift rules: what one kind of gift is worth and how its votes are shown. Matching is exact and
// conservative (gift-type id first, then the full normalised name), so an unknown gift never scores.
// Nothing here throws: bad values become issues plus safe fallbacks.
/** @import { AnimationMode, ComboMode, ConfirmEffect, GiftRule, Issue, Side } from '../../types/config' */
import { animationSpeedFactor } from './voteAnimation.mjs';

export { animationSpeedFactor };

/** @type {readonly Side[]} */
export const URNA_SIDES = Object.freeze(['left', 'right']);
/** @type {readonly ComboMode[]} */
export const COMBO_MODES = Object.freeze(['batch', 'individual']);
/** @type {readonly AnimationMode[]} */
export const ANIMATION_MODES = Object.freeze(['completa', 'rapida', 'destaque', 'sem-mao']);
/** @type {readonly ConfirmEffect[]} */
export const CONFIRM_EFFECTS = Object.freeze(['brilho', 'confete', 'fogos']);
export const SOUND_DEFAULT = 'default';
export const SOUND_SILENT = 'silent';
export const MIN_POINTS_PER_UNIT = 1;
export const MAX_POINTS_PER_UNIT = 1000000;
export const MAX_GIFT_RULES = 200;

/** @type {(id: string, names: string[], urna: Side) => Readonly<GiftRule>} */
const factoryRule = (id, names, urna) =>
  Object.freeze({
    id,
    giftId: null,
    names: Object.freeze(names),
    urna,
    pointsPerUnit: 1,
    enabled: true,
    comboMode: 'batch',
    animation: 'completa',
    effect: 'brilho',
    sound: SOUND_DEFAULT,
    soundVolume: 1,
  });

export const DEFAULT_GIFT_RULES = Object.freeze([
  factoryRule('rose-white', ['rosa branca', 'rose white'], 'left'),
  factoryRule('rose', ['rosa', 'rose'], 'right'),
]);

// How a message shows a received value: undefined, a text as JSON, anything else as compact JSON,
// or its plain text when it has no JSON form.
/** @param {unknown} value */
export function describeValue(value) {
  if (value === undefined) return 'undefined';
  if (typeof value === 'number' && !Number.isFinite(value)) return String(value);
  try {
    const json = JSON.stringify(value);
    if (typeof json === 'string') return json;
  } catch {
    // circular or otherwise unserialisable: fall through to the plain text form
  }
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

/**
 * `list.includes(value)` as a type test, for values not yet known to be of the list's type.
 * @template T
 * @param {readonly T[]} list
 * @param {unknown} value
 * @returns {value is T}
 */
export function isOneOf(list, value) {
  return list.includes(/** @type {T} */ (value));
}

/** @type {(value: unknown) => value is undefined | null} */
const isAbsent = (value) => value === undefined || value === null;
/**
 * @param {unknown} value
 * @returns {value is Record<string, unknown>}
 */
const isPlainRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Gifts of a live repeat a handful of names thousands of times, so texts already normalised are
// remembered (a small table, emptied when full, so it never grows with the live).
const NAME_CACHE_LIMIT = 512;
const normalizedNames = new Map();

/** @param {string} text */
function normalizeText(text) {
  return text
    .normalize('NFD')
    .replace(/\p{M}+/gu, '')
    .replace(/\s+/gu, ' ')
    .trim()
    .toLowerCase();
}

/** @param {unknown} value */
export function normalizeGiftName(value) {
  if (isAbsent(value)) return '';
  if (typeof value !== 'string') {
    try {
      return normalizeText(String(value));
    } catch {
      return ''; // a value without a text form names nothing
    }
  }
  let name = normalizedNames.get(value);
  if (name === undefined) {
    if (normalizedNames.size >= NAME_CACHE_LIMIT) normalizedNames.clear();
    name = normalizeText(value);
    normalizedNames.set(value, name);
  }
  return name;
}

// Gift-type id as compared: none for absent or empty text, else its text (5655 equals "5655").
/** @param {unknown} value */
function giftTypeKey(value) {
  if (isAbsent(value) || value === '') return null;
  return String(value);
}

/** @type {(rule: GiftRule) => readonly unknown[]} */
const ruleNames = (rule) => (Array.isArray(rule.names) ? rule.names : []);

/**
 * A gift as matched: its type id and name; `units` only for a preview.
 * @typedef {{ giftId?: unknown, name?: unknown, units?: unknown }} GiftToMatch
 */

/**
 * @param {GiftToMatch | null | undefined} gift
 * @param {readonly GiftRule[]} [rules]
 * @returns {{ rule: GiftRule, reason: 'gift-id' | 'name' | 'disabled-rule' }
 *   | { rule: null, reason: 'missing-name' | 'unknown-gift' }}
 */
export function matchGiftRule(gift, rules = DEFAULT_GIFT_RULES) {
  /** @type {GiftToMatch} */
  const source = gift && typeof gift === 'object' ? gift : {};
  const list = Array.isArray(rules) ? rules : [];
  /** @type {(rule: GiftRule, how: 'gift-id' | 'name') => { rule: GiftRule, reason: 'gift-id' | 'name' | 'disabled-rule' }} */
  const outcome = (rule, how) => ({ rule, reason: rule.enabled === false ? 'disabled-rule' : how });

  const typeKey = giftTypeKey(source.giftId);
  if (typeKey !== null) {
    for (const rule of list) {
      if (rule && giftTypeKey(rule.giftId) === typeKey) return outcome(rule, 'gift-id');
    }
  }
  const name = normalizeGiftName(source.name);
  if (name === '') return { rule: null, reason: 'missing-name' };
  for (const rule of list) {
    if (rule && ruleNames(rule).includes(name)) return outcome(rule, 'name');
  }
  return { rule: null, reason: 'unknown-gift' };
}

/**
 * @param {GiftToMatch | null | undefined} gift
 * @param {readonly GiftRule[]} [rules]
 */
export function resolveGiftRule(gift, rules = DEFAULT_GIFT_RULES) {
  const { rule, reason } = matchGiftRule(gift, rules);
  return reason === 'gift-id' || reason === 'name' ? rule : null;
}

/**
 * @param {GiftToMatch | null | undefined} gift
 * @param {readonly GiftRule[]} [rules]
 * @returns {{ matched: false, reason: string, rule?: GiftRule }
 *   | { matched: true, rule: GiftRule, urna: Side, units: number, points: number }}
 */
export function previewGift(gift, rules = DEFAULT_GIFT_RULES) {
  const { rule, reason } = matchGiftRule(gift, rules);
  if (!rule) return { matched: false, reason };
  if (reason === 'disabled-rule') return { matched: false, reason, rule };
  const wanted = gift && gift.units;
  const units = Number.isInteger(wanted) && wanted > 0 ? wanted : 1;
  return { matched: true, rule, urna: rule.urna, units, points: rule.pointsPerUnit * units };
}

/** @type {(field: string, message: string) => Issue} */
const issue = (field, message) => ({ field, message });
/** @type {(prefix: string, value: unknown) => string} */
const received = (prefix, value) => prefix + describeValue(value);

const GIFT_ID_PATTERN = /^\d{1,20}$/;
// Imported sound names: the name of one file in the assets folder, never a path. A name made only
// of dots would point at a folder, so it is refused too.
const SOUND_NAME_PATTERN = /^[A-Za-z0-9_.-]{1,80}$/;
const ONLY_DOTS = /^\.+$/;

/** @param {unknown} raw */
function cleanGiftId(raw) {
  if (typeof raw === 'number') {
    return Number.isSafeInteger(raw) && raw >= 0 ? String(raw) : undefined;
  }
  if (typeof raw !== 'string') return undefined;
  const trimmed = raw.trim();
  return GIFT_ID_PATTERN.test(trimmed) ? trimmed : undefined;
}

/** @param {unknown} raw */
function cleanNames(raw) {
  /** @type {readonly unknown[]} */
  let entries;
  if (typeof raw === 'string') entries = [raw];
  else if (Array.isArray(raw)) entries = raw;
  else return [];
  /** @type {string[]} */
  const names = [];
  for (const entry of entries) {
    if (typeof entry !== 'string' && typeof entry !== 'number') continue;
    const name = normalizeGiftName(entry);
    if (name !== '' && !names.includes(name)) names.push(name);
  }
  return names;
}

/**
 * @param {Record<string, unknown>} raw
 * @param {number} index
 */
function derivedId(raw, index) {
  const giftId = raw.giftId;
  if (!isAbsent(giftId) && giftId !== '') {
    let text = '';
    // A damaged document may nest a list deep enough to overflow the text conversion.
    try { text = String(giftId).trim(); } catch { text = ''; }
    if (text !== '') return `rule-gift-${text}`;
  }
  const first = Array.isArray(raw.names) ? raw.names[0] : raw.names;
  const slug = normalizeGiftName(typeof first === 'string' || typeof first === 'number' ? first : '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 24);
  return slug === '' ? `rule-${index}` : `rule-${slug}`;
}

/**
 * @template {string} T
 * @param {Record<string, unknown>} raw
 * @param {string} field
 * @param {readonly T[]} options
 * @param {T} fallback
 * @param {string} path
 * @param {string} message
 * @param {Issue[]} issues
 * @returns {T}
 */
function pickOption(raw, field, options, fallback, path, message, issues) {
  const value = raw[field];
  if (isAbsent(value)) return fallback;
  if (isOneOf(options, value)) return value;
  issues.push(issue(path, received(message, value)));
  return fallback;
}

/**
 * @param {unknown} raw
 * @param {number} [index]
 * @returns {{ rule: GiftRule, issues: Issue[] }}
 */
export function validateGiftRule(raw, index = 0) {
  /** @type {Record<string, unknown>} */
  const source = isPlainRecord(raw) ? raw : {};
  /** @type {Issue[]} */
  const issues = [];
  /** @param {string} field */
  const at = (field) => `rules[${index}].${field}`;

  let id;
  if (isAbsent(source.id) || source.id === '') {
    id = derivedId(source, index);
  } else if (typeof source.id === 'string' && source.id.trim() !== '') {
    id = source.id.trim();
  } else {
    issues.push(issue('rules[].id', received('id esperado como texto não vazio; recebido ', source.id)));
    id = derivedId(source, index);
  }

  let giftId = null;
  if (!isAbsent(source.giftId) && source.giftId !== '') {
    const cleaned = cleanGiftId(source.giftId);
    if (cleaned === undefined) {
      issues.push(issue('rules[].giftId', received('giftId esperado como dígitos; recebido ', source.giftId)));
    } else {
      giftId = cleaned;
    }
  }

  const names = cleanNames(source.names);
  if (names.length === 0) {
    issues.push(issue('rules[].names', received('nomes esperados como lista não vazia; recebido ', source.names)));
  }

  /** @type {Side} */
  let urna = 'right';
  if (isOneOf(URNA_SIDES, source.urna)) urna = source.urna;
  else issues.push(issue(at('urna'), received("urna esperada 'left' ou 'right'; recebido ", source.urna)));

  let pointsPerUnit = 1;
  const points = source.pointsPerUnit;
  if (Number.isInteger(points) && points >= MIN_POINTS_PER_UNIT && points <= MAX_POINTS_PER_UNIT) {
    pointsPerUnit = points;
  } else {
    issues.push(issue(at('pointsPerUnit'),
      received('pontos por unidade esperados inteiros entre 1 e 1000000; recebido ', points)));
  }

  let enabled = true;
  if (typeof source.enabled === 'boolean') enabled = source.enabled;
  else if (source.enabled !== undefined) {
    issues.push(issue(at('enabled'),
      received('regra ligada/desligada esperada como booleano; recebido ', source.enabled)));
  }

  const comboMode = pickOption(source, 'comboMode', COMBO_MODES, 'batch', at('comboMode'),
    'opções disponíveis batch, individual; recebido ', issues);
  const animation = pickOption(source, 'animation', ANIMATION_MODES, 'completa', at('animation'),
    'opções disponíveis completa, rapida, destaque, sem-mao; recebido ', issues);
  const effect = pickOption(source, 'effect', CONFIRM_EFFECTS, 'brilho', at('effect'),
    'opções disponíveis brilho, confete, fogos; recebido ', issues);

  let sound = SOUND_DEFAULT;
  const rawSound = source.sound;
  if (!isAbsent(rawSound)) {
    const isName = typeof rawSound === 'string' && SOUND_NAME_PATTERN.test(rawSound) && !ONLY_DOTS.test(rawSound);
    if (isName) sound = rawSound;
    else {
      issues.push(issue(at('sound'),
        received("som esperado 'default', 'silent' ou nome de arquivo importado; recebido ", rawSound)));
    }
  }

  let soundVolume = 1;
  const volume = source.soundVolume;
  if (!isAbsent(volume)) {
    if (typeof volume === 'number' && volume >= 0 && volume <= 1) soundVolume = volume;
    else issues.push(issue(at('soundVolume'), received('volume esperado entre 0 e 1; recebido ', volume)));
  }

  const rule = { id, giftId, names, urna, pointsPerUnit, enabled, comboMode, animation, effect, sound, soundVolume };
  return { rule, issues };
}

/** @param {unknown} entry */
const hasOwnId = (entry) => isPlainRecord(entry) && typeof entry.id === 'string' && entry.id.trim() !== '';

// The Gifts tab edits and removes a rule by its id, so two rules must never share one. Ids written in the
// list keep their first owner; a derived id, or a written one seen again, takes the first free "-2", "-3"…
// Silent, like deriving: an id only tells rules apart and never reaches a round.
/**
 * @param {GiftRule[]} rules
 * @param {readonly unknown[]} entries
 */
function uniqueIds(rules, entries) {
  const taken = new Set();
  /** @type {GiftRule[]} */
  const renamed = [];
  rules.forEach((rule, index) => {
    if (hasOwnId(entries[index]) && !taken.has(rule.id)) taken.add(rule.id);
    else renamed.push(rule);
  });
  for (const rule of renamed) {
    let id = rule.id;
    for (let n = 2; taken.has(id); n += 1) id = `${rule.id}-${n}`;
    rule.id = id;
    taken.add(id);
  }
}

/**
 * @param {unknown} raw
 * @returns {{ rules: GiftRule[], issues: Issue[] }}
 */
export function validateGiftRules(raw) {
  if (!Array.isArray(raw)) {
    return { rules: [], issues: [issue('rules', received('regras esperadas como lista; recebido ', raw))] };
  }
  const issues = [];
  let entries = raw;
  if (raw.length > MAX_GIFT_RULES) {
    issues.push(issue('rules', `no máximo ${MAX_GIFT_RULES} regras; recebido ${raw.length}`));
    entries = raw.slice(0, MAX_GIFT_RULES);
  }
  /** @type {GiftRule[]} */
  const rules = [];
  entries.forEach((entry, index) => {
    const result = validateGiftRule(entry, index);
    rules.push(result.rule);
    issues.push(...result.issues);
  });
  uniqueIds(rules, entries);

  // Duplicates are reported, not removed: matching prefers the earlier rule anyway.
  const giftIdOwner = new Map();
  const nameOwner = new Map();
  rules.forEach((rule, index) => {
    if (rule.giftId !== null) {
      if (giftIdOwner.has(rule.giftId)) {
        issues.push(issue(`rules[${index}].giftId`,
          `giftId repetido ${rule.giftId}; já usado em rules[${giftIdOwner.get(rule.giftId)}]`));
      } else {
        giftIdOwner.set(rule.giftId, index);
      }
    }
    for (const name of rule.names) {
      if (nameOwner.has(name)) {
        issues.push(issue(`rules[${index}].names`,
          `nome repetido ${JSON.stringify(name)}; já usado em rules[${nameOwner.get(name)}]`));
      } else {
        nameOwner.set(name, index);
      }
    }
  });
  return { rules, issues };
}

/**
 * @param {unknown} raw
 * @returns {{ rules: GiftRule[], issues: Issue[] }}
 */
export function normalizeGiftRules(raw) {
  if (isAbsent(raw)) {
    return { rules: DEFAULT_GIFT_RULES.map((rule) => ({ ...rule, names: [...rule.names] })), issues: [] };
  }
  return validateGiftRules(raw);
}
