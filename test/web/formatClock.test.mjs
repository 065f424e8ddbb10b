import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatClock } from '../../web/js/formatClock.mjs';

test('the clock rounds seconds up and never caps minutes', () => {
  const cases = [[420000, '07:00'], [1, '00:01'], [59999, '01:00'], [60001, '01:01'], [0, '00:00'], [-5000, '00:00'],
    [3600000, '60:00'], [6000000, '100:00'], [NaN, '00:00'], [undefined, '00:00']];
  for (const [ms, text] of cases) assert.equal(formatClock(ms), text, String(ms));
});
