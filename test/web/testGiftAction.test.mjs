import { test } from 'node:test';
import assert from 'node:assert/strict';
import { testGiftAction, TEST_GIFTS, TEST_GIFT_BUTTONS } from '../../web/js/testGiftAction.mjs';

test('keys map to test gifts and restart; held keys and shortcuts do nothing', () => {
  const cases = [
    [{ key: '1' }, { name: 'Rosa branca', units: 1 }], [{ key: '2' }, { name: 'Rosa', units: 1 }],
    [{ key: '3' }, { name: 'Rosa', units: 3 }], [{ key: '4' }, { name: 'Rosa branca', units: 3 }],
    [{ key: 'r' }, 'restart'], [{ key: 'R', shiftKey: true }, 'restart'],
    [{ key: '5' }, null], [{ key: '1', repeat: true }, null], [{ key: '1', ctrlKey: true }, null],
    [{ key: 'r', metaKey: true }, null], [{ key: '2', altKey: true }, null], [{ key: 'constructor' }, null], [null, null],
  ];
  for (const [event, expected] of cases) assert.deepEqual(testGiftAction(event), expected, JSON.stringify(event));
  const copy = testGiftAction({ key: '4' });
  copy.units = 99;
  assert.equal(TEST_GIFTS[4].units, 3);
  assert.deepEqual(Object.keys(TEST_GIFT_BUTTONS), ['white', 'rose', 'combo', 'combo-white']);
  assert.deepEqual(TEST_GIFT_BUTTONS['combo-white'], { name: 'Rosa branca', units: 3 });
});
