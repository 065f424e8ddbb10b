// The configuration document: fields, defaults and bounds, the normaliser that turns any value into a complete
// document plus the list of what it replaced, the reader of stored text and the exact text form that is written.
/**
 * @import { Config, GiftRule, Issue, LoadedConfig, NormalizedConfig, Side, UpdateChannel,
 *   UrnIdentity } from '../../types/config'
 */
import { describeValue, isOneOf, normalizeGiftRules } from './giftRules.mjs';
import { normalizeCatalog } from './giftCatalog.mjs';
import { normalizeAccount } from './liveAccount.mjs';

export const CONFIG_VERSION = 1;
export const MIN_DURATION_MS = 60000;
export const MAX_DURATION_MS = 3600000;
export const MIN_WINNER_EXPOSURE_MS = 3000;
export const MAX_WINNER_EXPOSURE_MS = 120000;
export const MAX_LABEL_LENGTH = 12;
export const MAX_SEQUENCE_DIGITS = 4;
export const COLOR_PATTERN = /^#[0-9a-fA-F]{6}$/;
export const MAX_IMPORTED_SOUNDS = 20;
/** @type {readonly UpdateChannel[]} */
export const UPDATE_CHANNELS = Object.freeze(['stable', 'beta']);
export const STORAGE_KEYS = Object.freeze({ demo: 'zunivo:config' });

const MAX_QUOTED_TEXT = 120;
const SEQUENCE = /^[0-9]{1,4}$/;
const IMAGE_NAME = /^[A-Za-z0-9_.-]{1,120}$/;
const SOUND_NAME = /^[A-Za-z0-9_.-]{1,80}$/;

/** @type {Record<Side, UrnIdentity>} */
const URN_DEFAULTS = {
  left: { label: 'Azul', color: '#55b7ff', sequence: '22', imagePath: '' },
  right: { label: 'Vermelho', color: '#ff6872', sequence: '13', imagePath: '' },
};

// Key orders of the text form; a rule's and a catalogue gift's are those of their own modules.
const RULE_KEYS = ['id', 'giftId', 'names', 'urna', 'pointsPerUnit', 'enabled', 'comboMode', 'animation', 'effect', 'sound', 'soundVolume'];
const GIFT_KEYS = ['giftId', 'name', 'imageUrl', 'diamonds'];

/**
 * @param {unknown} value
 * @returns {value is Record<string, unknown>}
 */
const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
// Only own keys count: a stored document never reaches into the prototype chain.
/** @type {(record: unknown, key: string) => unknown} */
const own = (record, key) => (isRecord(record) && Object.hasOwn(record, key) ? record[key] : undefined);
/** @type {(value: unknown) => value is null | undefined} */
const absent = (value) => value === undefined || value === null;

/** @returns {GiftRule[]} */
function factoryRules() {
  return normalizeGiftRules(undefined).rules;
}

/** @returns {Config} */
export function defaultConfig() {
  return {
    version: CONFIG_VERSION,
    account: '',
    round: { durationMs: 420000, autoStart: true, autoRestart: false, winnerExposureMs: 20000 },
    urns: { left: { ...URN_DEFAULTS.left }, right: { ...URN_DEFAULTS.right } },
    rules: factoryRules(),
    catalog: { collectedAt: null, gifts: [] },
    audio: { muted: false, volume: 0.8, sounds: [] },
    updates: { channel: 'stable' },
  };
}

// Each reader returns the accepted value, or the fallback after pushing one issue.
/** @param {Issue[]} issues */
function makeReaders(issues) {
  /**
   * @template T
   * @param {string} field
   * @param {string} expected
   * @param {unknown} raw
   * @param {T} [fallback]
   * @returns {T}
   */
  const reject = (field, expected, raw, fallback) => {
    issues.push({ field, message: `${expected}; recebido ${describeValue(raw)}` });
    return /** @type {T} */ (fallback);
  };

  /** @type {(field: string, raw: unknown, min: number, max: number, fallback: number) => number} */
  const integer = (field, raw, min, max, fallback) => {
    if (absent(raw)) return fallback;
    if (typeof raw === 'number' && Number.isInteger(raw) && raw >= min && raw <= max) return raw;
    return reject(field, `esperado inteiro entre ${min} e ${max}`, raw, fallback);
  };

  /** @type {(field: string, raw: unknown, fallback: boolean) => boolean} */
  const boolean = (field, raw, fallback) => {
    if (absent(raw)) return fallback;
    if (raw === true || raw === false) return raw;
    return reject(field, 'esperado true ou false', raw, fallback);
  };

  /** @type {(field: string, raw: unknown, fallback: number) => number} */
  const unit = (field, raw, fallback) => {
    if (absent(raw)) return fallback;
    if (typeof raw === 'number' && raw >= 0 && raw <= 1) return raw;
    return reject(field, 'esperado número entre 0 e 1', raw, fallback);
  };

  /** @type {(field: string, raw: unknown, fallback: string) => string} */
  const label = (field, raw, fallback) => {
    if (absent(raw)) return fallback;
    if (typeof raw !== 'string') return reject(field, 'rótulo esperado como texto', raw, fallback);
    const text = raw.trim();
    if (text === '') {
      issues.push({ field, message: 'rótulo esperado não vazio; recebido "".' });
      return fallback;
    }
    if (text.length > MAX_LABEL_LENGTH) {
      reject(field, `rótulo com no máximo ${MAX_LABEL_LENGTH} caracteres`, raw);
      return text.slice(0, MAX_LABEL_LENGTH);
    }
    return text;
  };

  /** @type {(field: string, raw: unknown, fallback: string) => string} */
  const color = (field, raw, fallback) => {
    if (absent(raw)) return fallback;
    if (typeof raw === 'string' && COLOR_PATTERN.test(raw)) return raw.toLowerCase();
    return reject(field, 'cor esperada no formato #rrggbb', raw, fallback);
  };

  /** @type {(field: string, raw: unknown, fallback: string) => string} */
  const sequence = (field, raw, fallback) => {
    if (absent(raw)) return fallback;
    let text = null;
    if (typeof raw === 'string' || typeof raw === 'number' || Array.isArray(raw)) {
      try {
        text = String(raw).trim();
      } catch {
        text = null; // a list nested beyond what joining can walk
      }
    }
    if (text !== null && SEQUENCE.test(text)) return text;
    return reject(field, `sequência esperada com 1 a ${MAX_SEQUENCE_DIGITS} dígitos`, raw, fallback);
  };

  /** @type {(field: string, raw: unknown) => string} */
  const imageName = (field, raw) => {
    if (absent(raw) || raw === '') return '';
    if (typeof raw === 'string' && IMAGE_NAME.test(raw)) return raw;
    return reject(field, 'arquivo importado esperado como nome simples', raw, '');
  };

  /** @type {(field: string, raw: unknown) => string[]} */
  const sounds = (field, raw) => {
    if (absent(raw)) return [];
    if (!Array.isArray(raw)) return reject(field, 'sons importados esperados como lista', raw, []);
    /** @type {string[]} */
    const names = [];
    const seen = new Set();
    for (const entry of raw) {
      if (typeof entry !== 'string' || !SOUND_NAME.test(entry)) {
        reject(field, 'som importado esperado como nome de arquivo', entry);
      } else if (!seen.has(entry)) {
        seen.add(entry);
        names.push(entry);
      }
    }
    if (names.length > MAX_IMPORTED_SOUNDS) {
      issues.push({ field, message: `no máximo ${MAX_IMPORTED_SOUNDS} sons importados; recebido ${names.length}` });
      return names.slice(0, MAX_IMPORTED_SOUNDS);
    }
    return names;
  };

  /** @type {(field: string, raw: unknown, fallback: UpdateChannel) => UpdateChannel} */
  const channel = (field, raw, fallback) => {
    if (absent(raw)) return fallback;
    if (isOneOf(UPDATE_CHANNELS, raw)) return raw;
    return reject(field, 'canal esperado stable ou beta', raw, fallback);
  };

  return { integer, boolean, unit, label, color, sequence, imageName, sounds, channel };
}

// Version 0 named a rule's identity `key`; newer versions only lose the fields this one does not know.
/**
 * @param {Record<string, unknown>} raw
 * @param {Issue[]} issues
 */
function migrate(raw, issues) {
  const version = own(raw, 'version');
  let rules = own(raw, 'rules');
  if (version === undefined || version === CONFIG_VERSION) return rules;
  if (typeof version !== 'number') {
    issues.push({ field: 'version', message: `versão esperada como número até 1; recebido ${describeValue(version)}` });
  } else if (version === 0) {
    if (Array.isArray(rules)) {
      rules = rules.map((rule) =>
        isRecord(rule) && !rule.id && typeof rule.key === 'string' ? { ...rule, id: rule.key } : rule,
      );
    }
    issues.push({ field: 'version', message: 'configuração migrada de 0 para 1; regras antigas foram convertidas' });
  } else if (version > CONFIG_VERSION) {
    issues.push({
      field: 'version',
      message: `configuração da versão ${String(version)} é mais nova que a suportada (1); campos conhecidos foram aproveitados`,
    });
  }
  return rules;
}

/**
 * @param {ReturnType<typeof makeReaders>} read
 * @param {unknown} group
 * @param {Side} side
 * @returns {UrnIdentity}
 */
function urn(read, group, side) {
  const raw = isRecord(group) ? group : {};
  const fallback = URN_DEFAULTS[side];
  const path = `urns.${side}`;
  return {
    label: read.label(`${path}.label`, own(raw, 'label'), fallback.label),
    color: read.color(`${path}.color`, own(raw, 'color'), fallback.color),
    sequence: read.sequence(`${path}.sequence`, own(raw, 'sequence'), fallback.sequence),
    imagePath: read.imageName(`${path}.imagePath`, own(raw, 'imagePath')),
  };
}

/**
 * @param {unknown} raw parsed JSON, or a document edited by a panel tab
 * @returns {NormalizedConfig}
 */
export function normalizeConfig(raw) {
  if (!absent(raw) && !isRecord(raw)) {
    return {
      config: defaultConfig(),
      issues: [{ field: 'config', message: `configuração esperada como objeto; recebido ${describeValue(raw)}` }],
    };
  }
  const source = absent(raw) ? {} : raw;
  /** @type {Issue[]} */
  const issues = [];
  const read = makeReaders(issues);

  const migratedRules = migrate(source, issues);
  let rules;
  if (absent(migratedRules)) {
    rules = factoryRules();
  } else {
    const normalized = normalizeGiftRules(migratedRules);
    rules = normalized.rules;
    issues.push(...normalized.issues);
  }

  const account = normalizeAccount(own(source, 'account'));
  issues.push(...account.issues);

  let roundRaw = own(source, 'round');
  if (!absent(roundRaw) && !isRecord(roundRaw)) {
    issues.push({ field: 'round', message: `rodada esperada como objeto; recebido ${describeValue(roundRaw)}` });
    roundRaw = {};
  }
  const round = {
    durationMs: read.integer('round.durationMs', own(roundRaw, 'durationMs'), MIN_DURATION_MS, MAX_DURATION_MS, 420000),
    autoStart: read.boolean('round.autoStart', own(roundRaw, 'autoStart'), true),
    autoRestart: read.boolean('round.autoRestart', own(roundRaw, 'autoRestart'), false),
    winnerExposureMs: read.integer(
      'round.winnerExposureMs',
      own(roundRaw, 'winnerExposureMs'),
      MIN_WINNER_EXPOSURE_MS,
      MAX_WINNER_EXPOSURE_MS,
      20000,
    ),
  };

  const urnsRaw = own(source, 'urns');
  const urns = { left: urn(read, own(urnsRaw, 'left'), 'left'), right: urn(read, own(urnsRaw, 'right'), 'right') };

  const catalogRaw = own(source, 'catalog');
  const collectedAtRaw = own(catalogRaw, 'collectedAt');
  const collectedAt =
    typeof collectedAtRaw === 'number' && Number.isFinite(collectedAtRaw) && collectedAtRaw > 0
      ? Math.round(collectedAtRaw)
      : null;
  const giftsRaw = own(catalogRaw, 'gifts');
  const catalog = normalizeCatalog(giftsRaw === null ? undefined : giftsRaw, { collectedAt, current: [] });
  issues.push(...catalog.issues);

  const audioRaw = own(source, 'audio');
  const audio = {
    muted: read.boolean('audio.muted', own(audioRaw, 'muted'), false),
    volume: read.unit('audio.volume', own(audioRaw, 'volume'), 0.8),
    sounds: read.sounds('audio.sounds', own(audioRaw, 'sounds')),
  };

  const updates = { channel: read.channel('updates.channel', own(own(source, 'updates'), 'channel'), 'stable') };

  return {
    config: {
      version: CONFIG_VERSION,
      account: account.handle,
      round,
      urns,
      rules,
      catalog: { collectedAt, gifts: catalog.gifts },
      audio,
      updates,
    },
    issues,
  };
}

/**
 * @param {unknown} text stored text, or null when nothing is stored
 * @returns {LoadedConfig}
 */
export function parseConfigText(text) {
  if (text === undefined || text === null) return { config: defaultConfig(), issues: [], recovered: false };
  const source = typeof text === 'string' ? text : String(text);
  // A byte-order mark is not a blank here: a text that holds one is unreadable, even when nothing follows it.
  if (source.trim() === '' && !source.includes('\uFEFF')) return { config: defaultConfig(), issues: [], recovered: false };
  let value;
  try {
    value = JSON.parse(source);
  } catch {
    const quote = source.length > MAX_QUOTED_TEXT ? `${source.slice(0, MAX_QUOTED_TEXT)}…` : source;
    return {
      config: defaultConfig(),
      issues: [
        {
          field: 'config',
          message: `arquivo de configuração ilegível; recuperado dos padrões. Conteúdo recebido: ${quote}`,
        },
      ],
      recovered: true,
    };
  }
  const { config, issues } = normalizeConfig(value);
  return { config, issues, recovered: false };
}

// A record already in written order is used as it is; copying every rule and gift would cost more than writing.
/**
 * @param {Record<string, unknown>} record
 * @param {string[]} keys
 */
function inOrder(record, keys) {
  let index = 0;
  for (const key in record) if (key !== keys[index++]) return false;
  return index === keys.length;
}

/**
 * @param {unknown} record
 * @param {string[]} keys
 */
function pick(record, keys) {
  if (!isRecord(record) || inOrder(record, keys)) return record;
  /** @type {Record<string, unknown>} */
  const out = {};
  for (const key of keys) if (Object.hasOwn(record, key)) out[key] = record[key];
  return out;
}

// The written form is two-space JSON in the document's key order with one final line feed. JSON.stringify
// already writes shortest numbers and escapes only quotes, backslashes and control characters.
/** @param {Config} config a normalised document */
export function serializeConfig(config) {
  const doc = isRecord(config) ? config : {};
  const round = pick(own(doc, 'round'), ['durationMs', 'autoStart', 'autoRestart', 'winnerExposureMs']);
  const urnKeys = ['label', 'color', 'sequence', 'imagePath'];
  const urns = own(doc, 'urns');
  const rules = own(doc, 'rules');
  const catalog = own(doc, 'catalog');
  const gifts = own(catalog, 'gifts');
  const ordered = {
    version: CONFIG_VERSION,
    account: own(doc, 'account'),
    round,
    urns: isRecord(urns) ? { left: pick(own(urns, 'left'), urnKeys), right: pick(own(urns, 'right'), urnKeys) } : urns,
    rules: Array.isArray(rules) ? rules.map((rule) => pick(rule, RULE_KEYS)) : rules,
    catalog: isRecord(catalog)
      ? {
          collectedAt: own(catalog, 'collectedAt'),
          gifts: Array.isArray(gifts) ? gifts.map((gift) => pick(gift, GIFT_KEYS)) : gifts,
        }
      : catalog,
    audio: pick(own(doc, 'audio'), ['muted', 'volume', 'sounds']),
    updates: pick(own(doc, 'updates'), ['channel']),
  };
  return `${JSON.stringify(ordered, null, 2)}\n`;
}
