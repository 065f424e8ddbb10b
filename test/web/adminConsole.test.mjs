import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sessionStartAction, shouldSyncDurationInput, readDurationField } from '../../web/js/adminDuration.mjs';
import { sessionHistoryLine, formatWhen, wholeReais } from '../../web/js/adminHistory.mjs';

const SESSION = { id: 's1', durationMs: 420000, loop: false };

test('the green button starts a session, or applies a new length to one on the air', () => {
  const start = { live: false, label: 'Começar sessão', path: '/admin/round' };
  const cases = [
    [{ round: SESSION, remainingMs: 420000 }, { live: true, label: 'Aplicar duração', path: '/admin/round/duration' }],
    [{ round: SESSION, remainingMs: 1 }, { live: true, label: 'Aplicar duração', path: '/admin/round/duration' }],
    [{ round: SESSION, remainingMs: 0 }, start], [{ round: SESSION }, start], [{ round: null, remainingMs: 5000 }, start],
    [{}, start],
  ];
  for (const [answer, action] of cases) assert.deepEqual(sessionStartAction(answer), action);
});

test('the refresh overwrites the duration field only when nobody is choosing a length', () => {
  const cases = [
    [{ round: SESSION, draft: false, inputFocused: false }, true],
    [{ round: null, draft: false, inputFocused: false }, false],
    [{ round: SESSION, draft: true, inputFocused: false }, false],
    [{ round: SESSION, draft: false, inputFocused: true }, false],
  ];
  for (const [state, sync] of cases) assert.equal(shouldSyncDurationInput(state), sync);
});

test('the duration field must be whole minutes from 1 to 60', () => {
  for (const [text, ms] of [['7', 420000], ['1', 60000], ['60', 3600000], [' 15 ', 900000]]) {
    assert.deepEqual(readDurationField(text), { ok: true, durationMs: ms });
  }
  for (const text of ['0', '61', '2.5', '', '-3', 'dez', '1e1x']) {
    assert.deepEqual(readDurationField(text), { ok: false, error: `duração esperada inteiro 1–60 min; recebido ${text}` });
  }
});

test('a history row: when, minutes, the three scores, reais and whether it is on the air', () => {
  const utc = { timeZone: 'UTC' };
  const session = {
    id: 's1', startedAt: Date.UTC(2026, 2, 2, 21, 5, 9), durationMs: 420000, score: { left: 12, right: 7, nulo: 2 },
    amountCents: 2150, status: 'open', remainingMs: 30000,
  };
  assert.deepEqual(sessionHistoryLine(session, utc), {
    when: '02/03/2026, 21:05:09', duration: '7 min', left: '12', right: '7', nulo: '2', reais: '22', status: 'No ar',
  });
  const cases = [
    [{ remainingMs: 0 }, { status: 'Encerrada' }], [{ status: 'closed' }, { status: 'Encerrada' }],
    [{ score: { left: 3, right: 1 } }, { nulo: '0' }], [{ score: undefined }, { left: '0', right: '0', nulo: '0' }],
    [{ amountCents: undefined }, { reais: '0' }], [{ durationMs: 90000 }, { duration: '2 min' }],
    [{ startedAt: undefined }, { when: '' }],
  ];
  for (const [change, expected] of cases) {
    const line = sessionHistoryLine({ ...session, ...change }, utc);
    for (const [key, value] of Object.entries(expected)) assert.equal(line[key], value, JSON.stringify(change));
  }
  assert.equal(formatWhen('2026-03-02T21:05:09Z', utc), '02/03/2026, 21:05:09');
  assert.equal(formatWhen('ontem', utc), '');
  assert.deepEqual([wholeReais(500), wholeReais(1000000), wholeReais(null)], ['5', '10000', '0']);
});
