// Turns a raw gift payload of the live connection into the one gift event format the agent prints.
// Field names move between releases of the connection library, so every field is read through a
// fixed list of fallbacks. Runs inside the live agent (Node), so no page globals here.
/** @import { GiftEvent } from '../../types/live' */

/**
 * @param {unknown} value
 * @returns {value is Record<string, unknown>}
 */
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Text form of a candidate: texts, numbers and big integers, and objects with a text form of their
// own (64-bit ids decoded as "long" objects); a plain object has none.
/**
 * @param {unknown} value
 * @returns {string | null}
 */
function textForm(value) {
  if (value === undefined || value === null) return null;
  const kind = typeof value;
  if (kind === 'string') return /** @type {string} */ (value);
  if (kind === 'number') return Number.isFinite(value) ? String(value) : null;
  if (kind === 'bigint') return String(value);
  if (kind === 'object' && typeof value.toString === 'function' && value.toString !== Object.prototype.toString) {
    const text = String(value);
    return text.startsWith('[object ') ? null : text;
  }
  return null;
}

/** @param {...unknown} candidates */
function usableText(...candidates) {
  for (const candidate of candidates) {
    const text = textForm(candidate);
    if (text === null) continue;
    const trimmed = text.trim();
    if (trimmed !== '') return trimmed;
  }
  return null;
}

/** @param {...unknown} candidates */
function usableInteger(...candidates) {
  for (const candidate of candidates) {
    if (typeof candidate === 'number' && Number.isInteger(candidate)) return candidate;
    if (typeof candidate === 'string' && /^\d+$/.test(candidate)) return Number(candidate);
  }
  return null;
}

/** @param {unknown} value */
function numericReading(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'bigint') return Number(value);
  const text = textForm(value);
  if (text === null || text.trim() === '') return NaN;
  return Number(text);
}

// The live reports one instant in seconds, milliseconds or microseconds depending on the field.
/**
 * @param {...unknown} candidates
 * @returns {number | null}
 */
export function toEpochMs(...candidates) {
  for (const candidate of candidates) {
    const n = numericReading(candidate);
    if (!Number.isFinite(n) || n <= 0) continue;
    let ms;
    if (n > 1e15) ms = n / 1000;
    else if (n > 1e11) ms = n;
    else ms = n * 1000;
    return Math.floor(ms + 0.5);
  }
  return null;
}

/**
 * @param {unknown} payload
 * @param {{ sessionId?: unknown, roomId?: unknown, account?: unknown }} [context]
 * @returns {GiftEvent | null}
 */
export function normalizeLiveGift(payload, context) {
  const { sessionId = '', roomId = null, account = '' } = context ?? {};
  if (!isRecord(payload)) return null;
  const common = isRecord(payload.common) ? payload.common : {};
  const gift = isRecord(payload.gift) ? payload.gift : {};
  const details = isRecord(payload.giftDetails) ? payload.giftDetails : {};
  /** @type {Record<string, unknown>} */
  let user = {};
  if (isRecord(payload.user)) user = payload.user;
  else if (isRecord(payload.userDetails)) user = payload.userDetails;

  const id = usableText(payload.msgId, common.msgId, payload.id, payload.messageId);
  if (id === null) return null;
  const count = usableInteger(payload.repeatCount, payload.repeat_count, payload.comboCount, payload.count);
  const endFlag = payload.repeatEnd ?? payload.repeat_end;

  return {
    id,
    giftId: usableText(payload.giftId, payload.gift_id, gift.giftId, gift.id),
    name: usableText(payload.giftName, gift.name, gift.giftName, details.giftName, details.name),
    units: count !== null && count > 0 ? count : 1,
    repeatEnd: endFlag === true || endFlag === 1 || endFlag === 'true' || endFlag === '1',
    viewer: usableText(user.uniqueId, user.unique_id, payload.uniqueId, payload.userId) ?? '',
    viewerId: usableText(user.userId, user.id, payload.userId),
    roomId: usableText(payload.roomId, payload.room_id, roomId),
    sessionId: typeof sessionId === 'string' ? sessionId : String(sessionId ?? ''),
    account: typeof account === 'string' ? account : String(account ?? ''),
    timestamp: toEpochMs(payload.timestamp, payload.createTime, common.createTime),
  };
}
