import { test } from 'node:test';
import assert from 'node:assert/strict';
import { adaptLiveGift, ingestLiveGift } from '../../web/js/liveGiftAdapter.mjs';
import { createRound, startRound } from '../../web/js/round.mjs';

const giftEvent = (fields) => ({
  id: 'm1', giftId: '5655', name: 'Rosa', units: 2, repeatEnd: false, viewer: 'ana', viewerId: '1',
  roomId: 'room', sessionId: 's1', account: 'conta', timestamp: 1000, ...fields,
});

test('a gift event is checked and adapted into an engine event', () => {
  assert.deepEqual(adaptLiveGift(giftEvent({ id: ' m1 ' })), { ok: true, event: {
    id: 'm1', giftId: '5655', name: 'Rosa', units: 2, viewer: 'ana', test: false, sessionId: 's1', roomId: 'room',
    timestamp: 1000, repeatEnd: false } });
  const cases = [
    [{ id: 7 }, 'missing-id'], [{ id: '  ' }, 'missing-id'], [{ id: undefined }, 'missing-id'],
    [{ units: 0 }, 'invalid-units'], [{ units: 1.5 }, 'invalid-units'], [{ units: 'dois' }, 'invalid-units'],
  ];
  for (const [fields, reason] of cases) assert.deepEqual(adaptLiveGift(giftEvent(fields)), { ok: false, reason }, JSON.stringify(fields));
  const loose = adaptLiveGift(giftEvent({ units: '2', timestamp: '1700000000', viewer: '', name: null, roomId: null, giftId: '' }));
  assert.deepEqual([loose.event.units, loose.event.timestamp, loose.event.viewer, loose.event.name, loose.event.roomId, loose.event.giftId],
    [2, null, '@anon', '', '', null]);
  assert.equal(adaptLiveGift(null).reason, 'missing-id');
});

test('ingesting a live gift returns the Round result with the gift it judged', () => {
  const round = createRound({ clock: () => 5000 });
  startRound(round, { mode: 'live', sessionId: 's1', roomId: 'room' });
  const refused = giftEvent({ units: 0 });
  assert.deepEqual(ingestLiveGift(round, refused), { accepted: false, reason: 'invalid-units', gift: refused });
  const accepted = ingestLiveGift(round, giftEvent({}));
  assert.deepEqual([accepted.accepted, accepted.urna, accepted.points, accepted.gift.test, 'account' in accepted.gift],
    [true, 'right', 2, false, false]);
  assert.equal(ingestLiveGift(round, giftEvent({ sessionId: 's2', id: 'm2' })).reason, 'session-mismatch');
  assert.equal(ingestLiveGift(round, giftEvent({})).reason, 'duplicate');
});
