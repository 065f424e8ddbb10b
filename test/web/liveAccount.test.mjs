import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeAccount, displayAccount, MIN_HANDLE_LENGTH, MAX_HANDLE_LENGTH } from '../../web/js/liveAccount.mjs';

const LENGTH = '@ esperado com 2 a 24 caracteres; recebido ';
const CHARS = '@ esperado com letras, números, ponto ou sublinhado (sem espaço); recebido ';

test('account handles: accepted, empty and refused inputs', () => {
  assert.deepEqual([MIN_HANDLE_LENGTH, MAX_HANDLE_LENGTH], [2, 24]);
  // [input, handle, message or null]
  const cases = [
    ['  @Ana.Souza ', 'Ana.Souza', null],
    ['@@ana', 'ana', null],
    ['ab', 'ab', null],
    ['a'.repeat(24), 'a'.repeat(24), null],
    ['@', '', null],
    ['', '', null],
    ['   ', '', null],
    [undefined, '', null],
    [null, '', null],
    ['a', '', `${LENGTH}"a"`],
    ['a'.repeat(25), '', `${LENGTH}"${'a'.repeat(25)}"`],
    ['ana souza', '', `${CHARS}"ana souza"`],
    ['@ ana', '', `${CHARS}"@ ana"`],
    ['a b', '', `${CHARS}"a b"`],
    ['ana-souza', '', `${CHARS}"ana-souza"`],
    ['anã', '', `${CHARS}"anã"`],
    [42, '', '@ esperado como texto; recebido 42'],
    [{}, '', '@ esperado como texto; recebido {}'],
  ];
  for (const [input, handle, message] of cases) {
    const expected = { handle, issues: message === null ? [] : [{ field: 'account', message }] };
    assert.deepEqual(normalizeAccount(input), expected, String(input));
  }
});

test('displayAccount shows one "@" or "sem conta"', () => {
  assert.equal(displayAccount('ana'), '@ana');
  assert.equal(displayAccount('@ana'), '@ana');
  assert.equal(displayAccount('@@Ana.Souza'), '@Ana.Souza');
  assert.equal(displayAccount(''), 'sem conta');
  assert.equal(displayAccount(null), 'sem conta');
});
