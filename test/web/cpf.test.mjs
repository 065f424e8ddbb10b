import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CPF_INVALID_MESSAGE, cpfDigits, maskCpf, isValidCpf, makeCpf } from '../../web/js/cpf.mjs';

test('the CPF mask groups the digits as they grow and drops everything else', () => {
  const cases = [
    ['', ''], ['1', '1'], ['123', '123'], ['1234', '123.4'], ['123456', '123.456'], ['1234567', '123.456.7'],
    ['123456789', '123.456.789'], ['1234567890', '123.456.789-0'], ['12345678901', '123.456.789-01'],
    ['123456789012345', '123.456.789-01'], ['abc1.2-3 4x5', '123.45'], ['529.982.247-25', '529.982.247-25'],
    [null, ''], [undefined, ''], [52998224725, '529.982.247-25'], ['١٢٣', ''],
  ];
  for (const [input, masked] of cases) assert.equal(maskCpf(input), masked, String(input));
  assert.equal(cpfDigits('529.982.247-25'), '52998224725');
});

test('the CPF check: eleven digits, not all equal, both check digits right', () => {
  const cases = [
    ['123.456.789-09', true], ['111.444.777-35', true], ['529.982.247-25', true], ['93541134780', true],
    ['529.982.247-26', false], ['529.982.247-15', false], ['111.111.111-11', false], ['000.000.000-00', false],
    ['999.999.999-99', false], ['5299822472', false], ['', false], ['529.982.247-2', false],
    // cut to its first eleven digits, as the mask shows it
    ['529.982.247-259', true],
  ];
  for (const [input, valid] of cases) assert.equal(isValidCpf(input), valid, input);
  assert.equal(CPF_INVALID_MESSAGE, 'CPF inválido. Use 000.000.000-00');
});

test('makeCpf appends the check digits to the first nine digits', () => {
  assert.equal(makeCpf('529982247'), '52998224725');
  assert.equal(makeCpf('111.444.777'), '11144477735');
  assert.equal(makeCpf('1234567890000'), '12345678909');
  for (let n = 100000000; n < 100000000 + 5000; n += 37) assert.equal(isValidCpf(makeCpf(String(n))), true);
  assert.throws(() => makeCpf('12345678'), { message: 'nove dígitos esperados para montar CPF; recebido 12345678' });
  assert.throws(() => makeCpf(undefined), { message: 'nove dígitos esperados para montar CPF; recebido undefined' });
});
