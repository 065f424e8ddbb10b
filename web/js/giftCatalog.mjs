// The gift catalogue collected from the live: reading raw entries in whatever shape the agent delivers them,
// merging a fresh collection into the stored list, ranked search, rule classification and freshness.
/** @import { CatalogGift, Issue } from '../../types/config' */
import { describeValue, normalizeGiftName } from './giftRules.mjs';

export const MAX_CATALOG_GIFTS = 500;
export const MAX_GIFT_NAME_LENGTH = 80;
export const CATALOG_STALE_MS = 604800000;

const MAX_IMAGE_URL_LENGTH = 300;
const GIFT_ID = /^[0-9]{1,20}$/;
const DIGITS = /^[0-9]+$/;
const FIELD = 'catalog.gifts';

/**
 * @template T
 * @param {T} value
 * @returns {value is T & Record<string, unknown>}
 */
const isRecord = (value) => typeof value === 'object' && value !== null;
/** @type {(record: unknown, key: string) => unknown} */
const own = (record, key) => (isRecord(record) && Object.hasOwn(record, key) ? record[key] : undefined);

/** @param {unknown} value */
function textOf(value) {
  try {
    return String(value);
  } catch {
    return '';
  }
}

/** @param {Record<string, unknown>} raw */
function readGiftId(raw) {
  for (const key of ['giftId', 'gift_id', 'id']) {
    const value = own(raw, key);
    if (value === undefined || value === null || value === '') continue;
    const text = textOf(value).trim();
    if (GIFT_ID.test(text)) return text;
  }
  return null;
}

/** @param {Record<string, unknown>} raw */
function readName(raw) {
  for (const key of ['name', 'giftName', 'gift_name']) {
    const value = own(raw, key);
    if (value === undefined || value === null) continue;
    const text = textOf(value).trim();
    if (text !== '') return text.slice(0, MAX_GIFT_NAME_LENGTH);
  }
  return null;
}

/** @param {Record<string, unknown>} raw */
function readImageUrl(raw) {
  const image = own(raw, 'image');
  /** @param {unknown} list */
  const first = (list) => (Array.isArray(list) ? list[0] : undefined);
  const candidates = [
    own(raw, 'imageUrl'),
    own(raw, 'image_url'),
    first(own(image, 'url_list')),
    first(own(image, 'urls')),
  ];
  for (const value of candidates) {
    if (typeof value !== 'string') continue;
    const text = value.trim();
    if (text.startsWith('http://') || text.startsWith('https://')) return text.slice(0, MAX_IMAGE_URL_LENGTH);
  }
  return null;
}

/** @param {Record<string, unknown>} raw */
function readDiamonds(raw) {
  for (const key of ['diamonds', 'diamond_count', 'diamondCount']) {
    const value = own(raw, key);
    if (typeof value === 'number' && Number.isInteger(value) && value >= 0) return value;
    if (typeof value === 'string' && DIGITS.test(value)) return Number(value);
  }
  return null;
}

/**
 * @param {unknown} raw a catalogue entry as the agent delivered it, or a stored gift
 * @returns {CatalogGift | null}
 */
export function normalizeCatalogGift(raw) {
  if (!isRecord(raw)) return null;
  const giftId = readGiftId(raw);
  const name = readName(raw);
  if (giftId === null || name === null) return null;
  return { giftId, name, imageUrl: readImageUrl(raw), diamonds: readDiamonds(raw) };
}

/**
 * @param {unknown} rawGifts
 * @param {{ collectedAt?: number | null, current?: readonly CatalogGift[] }} [options] `current` is the stored list
 * @returns {{ gifts: CatalogGift[], collectedAt: number | null, issues: Issue[] }}
 */
export function normalizeCatalog(rawGifts, { collectedAt = null, current = [] } = {}) {
  /** @type {Issue[]} */
  const issues = [];
  let entries = Array.isArray(rawGifts) ? rawGifts : [];
  if (!Array.isArray(rawGifts) && rawGifts !== undefined) {
    issues.push({ field: FIELD, message: `catálogo esperado como lista; recebido ${describeValue(rawGifts)}` });
  }
  if (entries.length > MAX_CATALOG_GIFTS) {
    issues.push({
      field: FIELD,
      message: `catálogo guarda no máximo ${MAX_CATALOG_GIFTS} presentes; ${entries.length} foram enviados`,
    });
    entries = entries.slice(0, MAX_CATALOG_GIFTS);
  }

  // The stored list keeps its places: a known id is refreshed where it stands, a new id goes to the end.
  const gifts = Array.isArray(current) ? current.map((gift) => (isRecord(gift) ? { ...gift } : gift)) : [];
  const placeOf = new Map();
  gifts.forEach((gift, index) => {
    const id = textOf(own(gift, 'giftId'));
    if (!placeOf.has(id)) placeOf.set(id, index);
  });
  for (const entry of entries) {
    const gift = normalizeCatalogGift(entry);
    if (gift === null) {
      issues.push({ field: FIELD, message: `presente do catálogo sem id ou nome; recebido ${describeValue(entry)}` });
      continue;
    }
    const place = placeOf.get(gift.giftId);
    if (place === undefined) {
      placeOf.set(gift.giftId, gifts.length);
      gifts.push(gift);
    } else {
      gifts[place] = gift;
    }
  }
  return {
    gifts: gifts.slice(0, MAX_CATALOG_GIFTS),
    collectedAt: collectedAt === undefined ? null : collectedAt,
    issues,
  };
}

/** @type {Intl.Collator | null} */
let defaultCollator = null;
const collator = () => (defaultCollator ??= new Intl.Collator());

/**
 * @param {readonly CatalogGift[] | null | undefined} gifts
 * @param {unknown} query
 * @param {{ limit?: number }} [options]
 * @returns {CatalogGift[]}
 */
export function searchGifts(gifts, query, { limit = 20 } = {}) {
  const list = Array.isArray(gifts) ? gifts.filter(isRecord) : [];
  const max = Number.isFinite(limit) ? Math.max(0, Math.floor(limit)) : 20;
  const text = query === undefined || query === null ? '' : textOf(query).trim();
  if (text === '') return list.slice(0, max);

  const idTerm = text.startsWith('#') ? text.slice(1) : text;
  const nameTerm = normalizeGiftName(text);
  /** @type {{ gift: CatalogGift, rank: number }[]} */
  const ranked = [];
  for (const gift of list) {
    const id = textOf(gift.giftId);
    const name = normalizeGiftName(gift.name);
    let rank = 0;
    if (id === idTerm) rank = 1;
    else if (id.startsWith(idTerm)) rank = 2;
    else if (name === nameTerm) rank = 3;
    else if (name.startsWith(nameTerm)) rank = 4;
    else if (name.includes(nameTerm)) rank = 5;
    if (rank > 0) ranked.push({ gift, rank });
  }
  // Array sort is stable, so gifts that tie on rank and name keep catalogue order.
  const compare = collator().compare;
  ranked.sort((a, b) => a.rank - b.rank || compare(textOf(a.gift.name), textOf(b.gift.name)));
  return ranked.slice(0, max).map((entry) => entry.gift);
}

/** @param {unknown} value */
function giftIdText(value) {
  return value === undefined || value === null || value === '' ? null : textOf(value);
}

/**
 * @param {readonly CatalogGift[] | null | undefined} gifts
 * @param {{ giftId?: unknown, names?: unknown } | null | undefined} rule
 * @returns {'sem-regra' | 'no-catalogo' | 'fora-do-catalogo' | 'sem-identificacao'}
 */
export function catalogStatus(gifts, rule) {
  if (!isRecord(rule)) return 'sem-regra';
  const id = giftIdText(rule.giftId);
  if (id !== null && Array.isArray(gifts) && gifts.some((gift) => isRecord(gift) && giftIdText(gift.giftId) === id)) {
    return 'no-catalogo';
  }
  const names = rule.names;
  const hasName = Array.isArray(names) ? names.length > 0 : typeof names === 'string' && names.trim() !== '';
  return id !== null || hasName ? 'fora-do-catalogo' : 'sem-identificacao';
}

/**
 * @param {unknown} catalog
 * @param {number} [now] ms since 1970 (a record with `now` is read too)
 */
export function catalogFreshness(catalog, now = Date.now()) {
  const at = isRecord(now) ? /** @type {{ now?: number }} */ (now).now ?? Date.now() : now;
  const collectedAt = isRecord(catalog) ? catalog.collectedAt : null;
  if (typeof collectedAt !== 'number' || !Number.isFinite(collectedAt) || collectedAt === 0) {
    return { collectedAt: null, ageMs: null, stale: true };
  }
  const ageMs = Math.max(0, at - collectedAt);
  return { collectedAt, ageMs, stale: ageMs > CATALOG_STALE_MS };
}
