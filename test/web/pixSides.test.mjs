import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PIX_SIDES, assertPixSide, publicUrnaName } from '../../web/js/pixSides.mjs';

test('Pix sides and their public names', () => {
  assert.deepEqual(PIX_SIDES, ['left', 'right', 'nulo']);
  for (const [side, name] of [['left', '22'], ['right', '13'], ['nulo', 'nulo']]) {
    assert.equal(assertPixSide(side), side);
    assert.equal(publicUrnaName(side), name);
  }
  assert.throws(() => assertPixSide('center'), { message: 'urna esperada left|right|nulo; recebido center' });
  assert.throws(() => assertPixSide(undefined), { message: 'urna esperada left|right|nulo; recebido undefined' });
  assert.throws(() => publicUrnaName('center'), { message: 'urna esperada left, right ou nulo; recebido "center"' });
  assert.throws(() => publicUrnaName(null), { message: 'urna esperada left, right ou nulo; recebido null' });
});
