// Checks a gift event from the live agent and turns it into an engine event for the Round. Keeps
// the message id, the gift-type id, the session and the room, so the Round can refuse replays and
// leftovers of another live. A malformed gift is refused, never thrown.
/** @import { EngineEvent, IngestResult, Round } from '../../types/round' */
import { ingestGift } from './round.mjs';

/** @param {unknown} value */
const textOrEmpty = (value) => {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
};

/** @param {unknown} value */
function readUnits(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

/**
 * A gift event as the agent line carried it: the parser checked only its type.
 * @typedef {{ [member: string]: unknown }} UncheckedGift
 */

/**
 * @param {UncheckedGift | null | undefined} gift
 * @returns {{ ok: true, event: EngineEvent & { units: number } }
 *   | { ok: false, reason: 'missing-id' | 'invalid-units' }}
 */
export function adaptLiveGift(gift) {
  const source = gift && typeof gift === 'object' ? gift : {};
  const id = typeof source.id === 'string' ? source.id.trim() : '';
  if (id === '') return { ok: false, reason: 'missing-id' };
  const units = readUnits(source.units);
  if (!Number.isInteger(units) || units < 1) return { ok: false, reason: 'invalid-units' };
  const { giftId, name, viewer, timestamp } = source;
  return {
    ok: true,
    event: {
      id,
      giftId: (typeof giftId === 'string' && giftId.trim() !== '') || typeof giftId === 'number' ? giftId : null,
      name: typeof name === 'string' ? name : '',
      units,
      viewer: typeof viewer === 'string' && viewer.trim() !== '' ? viewer : '@anon',
      test: false,
      sessionId: textOrEmpty(source.sessionId),
      roomId: textOrEmpty(source.roomId),
      timestamp: typeof timestamp === 'number' && Number.isFinite(timestamp) ? timestamp : null,
      repeatEnd: source.repeatEnd === true,
    },
  };
}

/**
 * @param {Round} round
 * @param {UncheckedGift | null | undefined} gift
 * @returns {IngestResult & { gift: EngineEvent | UncheckedGift | null | undefined }} the gift as adapted, or
 *   refused, as given
 */
export function ingestLiveGift(round, gift) {
  const adapted = adaptLiveGift(gift);
  if (!adapted.ok) return { accepted: false, reason: adapted.reason, gift };
  return { ...ingestGift(round, adapted.event), gift: adapted.event };
}
