import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpfDigits, cpfProblem, maskCpf, isValidCpf, makeCpf } from '../../web/js/cpf.mjs';
import { paintCpfInput } from '../../web/js/votoForm.mjs';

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
});

test('a refused CPF says whether digits are missing or do not form a CPF', () => {
  const short = 'Digite os 11 dígitos do CPF, como em 000.000.000-00.';
  const wrong = 'Estes números não formam um CPF válido. Confira os dígitos.';
  const cases = [
    ['', short], ['529.982.247-2', short], ['529.982.247-26', wrong], ['111.111.111-11', wrong],
    ['529.982.247-25', ''], ['52998224725', ''],
  ];
  for (const [input, problem] of cases) assert.equal(cpfProblem(input), problem, input);
});

// An edit as the browser makes it: `remove` characters at the caret, then `insert` there; the field is
// re-masked as on its input event.
function edit(field, { at, remove = 0, insert = '' }) {
  field.value = field.value.slice(0, at) + insert + field.value.slice(at + remove);
  field.selectionStart = at + insert.length;
  paintCpfInput(field);
  return field;
}

test('re-masking keeps the caret after the digits the person typed', () => {
  const cases = [
    // the 5th digit deleted, then 9 typed where it was
    ['529.982.247-25', [{ at: 5, remove: 1 }, { at: 5, insert: '9' }], '529.992.247-25', 6],
    // a digit typed just before a dot moves past it
    ['529.982.247-2', [{ at: 2, remove: 1 }, { at: 2, insert: '1' }], '521.982.247-2', 3],
    ['529.982.247-2', [{ at: 2, remove: 1 }], '529.822.472', 2],
    ['', [{ at: 0, insert: '5299' }], '529.9', 5],
    ['529.982.247-25', [{ at: 0, remove: 1 }], '299.822.472-5', 0],
    ['529.98', [{ at: 6, insert: '2' }], '529.982', 7],
  ];
  for (const [start, edits, value, caret] of cases) {
    // as in a browser, writing the value sends the caret to its end
    let text = start;
    const field = {
      selectionStart: start.length,
      get value() { return text; },
      set value(next) { text = next; this.selectionStart = next.length; },
      setSelectionRange(from) { this.selectionStart = from; },
    };
    for (const step of edits) edit(field, step);
    assert.deepEqual([field.value, field.selectionStart], [value, caret], `${start} ${JSON.stringify(edits)}`);
  }
});

test('makeCpf appends the check digits to the first nine digits', () => {
  assert.equal(makeCpf('529982247'), '52998224725');
  assert.equal(makeCpf('111.444.777'), '11144477735');
  assert.equal(makeCpf('1234567890000'), '12345678909');
  for (let n = 100000000; n < 100000000 + 5000; n += 37) assert.equal(isValidCpf(makeCpf(String(n))), true);
  assert.throws(() => makeCpf('12345678'), { message: 'nove dígitos esperados para montar CPF; recebido 12345678' });
  assert.throws(() => makeCpf(undefined), { message: 'nove dígitos esperados para montar CPF; recebido undefined' });
});
