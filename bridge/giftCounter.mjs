// Turns the connection library's gift messages into gift events that count every unit exactly once.
//
// The library delivers a combo as one message per frame with a growing repeat count, and the final end
// frame sometimes never comes or comes twice; on connect it may replay recent messages. The pages count
// only the units beyond those already counted for an event id, so every frame of a combo carries the
// same id (sender, gift type and the combo's group) and the running count; a frame that adds no units
// and a message already seen are dropped here.
import { normalizeLiveGift } from '../web/js/tiktokGiftPayload.mjs';

/**
 * @param {unknown} value
 * @returns {value is Record<string, any>}
 */
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** @param {unknown} value */
function text(value) {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value.trim();
  if (typeof value === 'number' || typeof value === 'bigint') return String(value);
  return '';
}

/** @param {unknown} value */
function count(value) {
  const n = typeof value === 'string' && /^\d+$/.test(value) ? Number(value) : value;
  return typeof n === 'number' && Number.isInteger(n) && n > 0 ? n : 1;
}

/** @param {unknown} value */
function isEnd(value) {
  return value === true || value === 1 || value === '1' || value === 'true';
}

// Remembers at most `limit` keys, forgetting the oldest first.
/**
 * @template V
 * @param {number} limit
 */
function boundedMap(limit) {
  /** @type {Map<string, V>} */
  const map = new Map();
  return {
    /** @param {string} key */
    get: (key) => map.get(key),
    /** @param {string} key */
    has: (key) => map.has(key),
    /**
     * @param {string} key
     * @param {V} value
     */
    set(key, value) {
      map.delete(key);
      map.set(key, value);
      if (map.size > limit) map.delete(/** @type {string} */ (map.keys().next().value));
    },
    clear: () => map.clear(),
  };
}

/** @param {any} raw a gift message of the connection library */
export function isComboGift(raw) {
  const gift = isRecord(raw?.gift) ? raw.gift : {};
  return gift.type === 1 || gift.combo === true || raw?.giftType === 1;
}

// The sender's handle is `displayId` in the library's current payloads; the normaliser reads `uniqueId`.
/** @param {Record<string, any>} raw */
function withViewer(raw) {
  const user = isRecord(raw.user) ? raw.user : null;
  if (!user) return raw;
  const handle = text(user.uniqueId) || text(user.displayId) || text(user.unique_id);
  return { ...raw, user: { ...user, uniqueId: handle, userId: user.userId ?? user.id } };
}

export function createGiftCounter({ limit = 20000 } = {}) {
  /** @type {ReturnType<typeof boundedMap<true>>} */
  const seenMessages = boundedMap(limit);
  /** @type {ReturnType<typeof boundedMap<{ id: string, units: number, ended: boolean }>>} */
  const combos = boundedMap(limit);
  let serial = 0;

  // Which id the message counts under, and whether it adds units; null when it adds none.
  /**
   * @param {Record<string, any>} raw
   * @param {string} messageId
   */
  function comboId(raw, messageId) {
    const user = isRecord(raw.user) ? raw.user : {};
    const sender = text(user.id) || text(user.userId) || text(user.displayId) || text(user.uniqueId) || 'anon';
    const giftType = text(raw.giftId) || text(raw.gift?.id) || text(raw.gift?.name) || '?';
    const group = text(raw.groupId);
    const units = count(raw.repeatCount ?? raw.comboCount);
    const ended = isEnd(raw.repeatEnd);
    const grouped = group !== '' && group !== '0';
    const key = grouped ? `${sender}:${giftType}:${group}` : `${sender}:${giftType}`;
    const entry = combos.get(key);

    if (entry && grouped) {
      if (units <= entry.units) return null; // a repeated or replayed frame (the repeated end included)
      entry.units = units;
      entry.ended = entry.ended || ended;
      return entry.id;
    }
    // Without a group the counts alone tell the frames apart: a repeated frame or end adds nothing, and
    // after the end (or a count that starts again) the next frame opens another combo.
    if (entry && !entry.ended && units > entry.units) {
      entry.units = units;
      entry.ended = ended;
      return entry.id;
    }
    if (entry && units === entry.units && (!entry.ended || ended)) {
      entry.ended = entry.ended || ended;
      return null;
    }
    // a new combo: without a group, a count that starts again means the sender began another one
    serial += 1;
    const id = grouped ? `combo:${key}` : `combo:${key}:${serial}:${messageId}`;
    combos.set(key, { id, units, ended });
    return id;
  }

  return {
    // A gift event for the message, or null when it adds nothing (duplicate, replay, repeated end) or
    // cannot be identified.
    /**
     * @param {unknown} raw a gift message of the connection library
     * @param {{ sessionId: string, roomId: string | null, account: string }} context
     */
    accept(raw, context) {
      if (!isRecord(raw)) return null;
      const messageId = text(raw.common?.msgId) || text(raw.msgId) || text(raw.id) || text(raw.messageId);
      if (messageId === '') return null;
      if (seenMessages.has(messageId)) return null;
      seenMessages.set(messageId, true);
      const id = isComboGift(raw) ? comboId(raw, messageId) : messageId;
      if (id === null) return null;
      return normalizeLiveGift({ ...withViewer(raw), msgId: id }, context);
    },
    // A new connect session starts counting afresh.
    reset() {
      seenMessages.clear();
      combos.clear();
      serial = 0;
    },
  };
}
