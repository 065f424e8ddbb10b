import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeLiveGift, toEpochMs } from '../../web/js/tiktokGiftPayload.mjs';

test('a raw payload becomes one gift event, fields read through their fallbacks', () => {
  const full = normalizeLiveGift({
    msgId: 7, giftId: 5655, giftName: ' Rosa ', repeatCount: '3', repeatEnd: true,
    user: { uniqueId: 'ana', userId: 12 }, roomId: 99, createTime: '1700000000',
  }, { sessionId: 's1', roomId: 'ctx', account: 'conta' });
  assert.deepEqual(full, {
    id: '7', giftId: '5655', name: 'Rosa', units: 3, repeatEnd: true, viewer: 'ana', viewerId: '12',
    roomId: '99', sessionId: 's1', account: 'conta', timestamp: 1700000000000,
  });

  const fallbacks = normalizeLiveGift({
    common: { msgId: ' m1 ', createTime: 1700000000000000 }, gift: { id: 44, name: 'Leão' },
    repeatCount: 1.5, repeat_count: 'x', comboCount: '4', repeat_end: 0,
    userDetails: { unique_id: 'bia', id: 'u2' },
  });
  assert.deepEqual(fallbacks, {
    id: 'm1', giftId: '44', name: 'Leão', units: 4, repeatEnd: false, viewer: 'bia', viewerId: 'u2',
    roomId: null, sessionId: '', account: '', timestamp: 1700000000000,
  });
});

test('ids, counts and viewers at their edges', () => {
  const cases = [
    [{ messageId: 'x' }, 'id', 'x'],
    [{ msgId: '  ', id: 'real' }, 'id', 'real'],
    [{ id: 'a', repeatCount: 0 }, 'units', 1],
    [{ id: 'a', repeatCount: -4 }, 'units', 1],
    [{ id: 'a', repeatCount: '-4', count: 2 }, 'units', 2],
    [{ id: 'a' }, 'units', 1],
    [{ id: 'a', uniqueId: 'solto' }, 'viewer', 'solto'],
    [{ id: 'a', userId: 77 }, 'viewer', '77'],
    [{ id: 'a' }, 'viewer', ''],
    [{ id: 'a', giftDetails: { giftName: 'Coroa' } }, 'name', 'Coroa'],
    [{ id: 'a', room_id: 'r2' }, 'roomId', 'r2'],
  ];
  for (const [payload, field, value] of cases) {
    assert.equal(normalizeLiveGift(payload)[field], value, JSON.stringify(payload));
  }
  for (const payload of [null, 'texto', [], {}, { msgId: null, common: {}, id: '', messageId: '  ' }, { msgId: {} }]) {
    assert.equal(normalizeLiveGift(payload), null, JSON.stringify(payload));
  }
});

test('instants in seconds, milliseconds or microseconds all become milliseconds', () => {
  const cases = [
    [[1700000000], 1700000000000], [[1700000000000], 1700000000000], [[1700000000000000], 1700000000000],
    [['1700000000'], 1700000000000], [[0, null, '', 'abc', -5, 1700000000.4], 1700000000400],
    [[1700000000123456], 1700000000123], [[], null], [[0, null, ''], null],
  ];
  for (const [candidates, ms] of cases) assert.equal(toEpochMs(...candidates), ms, JSON.stringify(candidates));
});
