import test from 'node:test';
import assert from 'node:assert/strict';
import { parseBrazilianNumber, formatBrazilianNumber, readNumberField } from '../../web/js/brazilianNumber.mjs';

test('numbers typed the Brazilian way are read as meant; anything ambiguous or foreign is not read', () => {
  const cases = [
    ['1.000', 1000], ['1.000.000', 1000000], ['12.345', 12345], ['1.000,5', 1000.5], ['1,5', 1.5], [',5', 0.5],
    ['  7 ', 7], ['0', 0], ['-2', -2], ['+3', 3], ['007', 7],
    // A lone point that cannot be a thousands mark is a keypad's decimal point.
    ['1.25', 1.25], ['2.6', 2.6], ['0.500', 0.5],
    ['', null], ['   ', null], ['-', null], ['abc', null], ['1,5,0', null], ['1.000.00', null], ['1.2.3', null],
    ['1.5,2', null], ['1,', null], ['1e3', null], ['1 000', null], ['0x10', null], ['1.000,', null], ['.5', null],
  ];
  for (const [text, value] of cases) assert.equal(parseBrazilianNumber(text), value, JSON.stringify(text));
  assert.equal(parseBrazilianNumber(undefined), null);
});

test('numbers are shown with thousands points and a decimal comma, and read back to themselves', () => {
  const cases = [[1, '1'], [1.5, '1,5'], [1000, '1.000'], [1000000, '1.000.000'], [-2500.25, '-2.500,25'], [0.25, '0,25']];
  for (const [value, text] of cases) {
    assert.equal(formatBrazilianNumber(value), text);
    assert.equal(parseBrazilianNumber(text), value);
  }
});

test('a number field refuses what it cannot read or what is out of bounds, in its own unit and as typed', () => {
  const minutes = { field: 'round.durationMs', name: 'duração', unit: 'minutos', min: 1, max: 60 };
  const points = { field: 'rules[2].pointsPerUnit', name: 'pontos por unidade', min: 1, max: 1000000, integer: true };
  const cases = [
    ['1,5', minutes, 1.5, null],
    ['60', minutes, 60, null],
    ['0,5', minutes, null, 'duração: esperado número de 1 a 60 minutos; recebido "0,5"'],
    ['', minutes, null, 'duração: esperado número de 1 a 60 minutos; recebido ""'],
    ['sete', minutes, null, 'duração: esperado número de 1 a 60 minutos; recebido "sete"'],
    ['1.000', points, 1000, null],
    ['1.000.000', points, 1000000, null],
    ['1.000.001', points, null, 'pontos por unidade: esperado número inteiro de 1 a 1.000.000; recebido "1.000.001"'],
    ['1,5', points, null, 'pontos por unidade: esperado número inteiro de 1 a 1.000.000; recebido "1,5"'],
  ];
  for (const [text, options, value, message] of cases) {
    const read = readNumberField(text, options);
    if (message === null) assert.deepEqual(read, { ok: true, value }, text);
    else assert.deepEqual(read, { ok: false, issue: { field: options.field, message } }, text);
  }
});
