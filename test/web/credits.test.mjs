import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ASAAS_MIN_REAIS, ASAAS_MIN_CENTS, centsFromReais, clampVoteReais, votesFromCents,
} from '../../web/js/credits.mjs';

test('reais become centavos only as whole numbers of at least 5', () => {
  assert.deepEqual([ASAAS_MIN_REAIS, ASAAS_MIN_CENTS], [5, 500]);
  for (const [reais, cents] of [[5, 500], [10, 1000], [250, 25000]]) assert.equal(centsFromReais(reais), cents);
  for (const [reais, shown] of [[4, '4'], [12.5, '12.5'], ['10', '"10"'], [NaN, 'NaN'], [undefined, 'undefined']]) {
    assert.throws(() => centsFromReais(reais), { message: `reais esperado inteiro ≥ 5; recebido ${shown}` });
  }
});

test('an amount snaps to a whole number of at least 5, else to 5', () => {
  const cases = [
    [5, 5], [12, 12], ['12', 12], [' 20 ', 20], [100, 100], [4, 5], [0, 5], [-7, 5], [12.5, 5], ['12.5', 5],
    ['', 5], ['abc', 5], [null, 5], [undefined, 5], [Infinity, 5],
  ];
  for (const [value, snapped] of cases) assert.equal(clampVoteReais(value), snapped, String(value));
});

test('centavos become votes one real each, refusing what would leave centavos over', () => {
  for (const [cents, votes] of [[500, 5], [2500, 25], [100000, 1000]]) assert.equal(votesFromCents(cents), votes);
  const refusals = [
    ['2500', 'centavos esperado inteiro; recebido "2500"'],
    [25.5, 'centavos esperado inteiro; recebido 25.5'],
    [499, 'cobrança mínima é R$ 5 (500 centavos); recebido 499'],
    [0, 'cobrança mínima é R$ 5 (500 centavos); recebido 0'],
    [550, 'voto conta real inteiro (múltiplo de 100 centavos); recebido 550'],
  ];
  for (const [cents, message] of refusals) assert.throws(() => votesFromCents(cents), { message });
});
