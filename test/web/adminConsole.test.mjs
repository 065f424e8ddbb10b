import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sessionStartAction, shouldSyncDurationInput, readDurationField, lastSessionLine } from '../../web/js/adminDuration.mjs';
import {
  sessionHistoryLine, formatWhen, wholeReais, formatReais, paymentStatusLine, sessionRefundsLine, formatRan,
} from '../../web/js/adminHistory.mjs';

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
    assert.deepEqual(readDurationField(text), {
      ok: false, error: 'Escolha a duração da sessão: um número inteiro de 1 a 60 minutos.',
    });
  }
});

test('the desk tells the result of the session that ended', () => {
  const cases = [
    [{ score: { left: 9, right: 5, nulo: 0 } }, 'Sessão encerrada · 22 venceu: 9 × 5'],
    [{ score: { left: 2, right: 11, nulo: 1 } }, 'Sessão encerrada · 13 venceu: 2 × 11 · 1 nulo'],
    [{ score: { left: 3, right: 3, nulo: 4 } }, 'Sessão encerrada · empate: 3 × 3 · 4 nulos'],
    [{ score: null }, 'Sessão encerrada · empate: 0 × 0'],
  ];
  for (const [last, line] of cases) assert.equal(lastSessionLine(last), line);
});

test('a history row: when, minutes, the three scores, reais and whether it is on the air', () => {
  const utc = { timeZone: 'UTC' };
  const session = {
    id: 's1', startedAt: Date.UTC(2026, 2, 2, 21, 5, 9), durationMs: 420000, score: { left: 12, right: 7, nulo: 2 },
    amountCents: 2150, status: 'open', remainingMs: 30000,
  };
  assert.deepEqual(sessionHistoryLine(session, utc), {
    when: '02/03/2026, 21:05:09', duration: '7 min', runs: '', simulated: '', left: '12', right: '7', nulo: '2',
    reais: '22', status: 'No ar', refunds: { text: '—', failed: false },
  });
  const cases = [
    [{ remainingMs: 0 }, { status: 'Encerrada' }], [{ status: 'closed' }, { status: 'Encerrada' }],
    [{ score: { left: 3, right: 1 } }, { nulo: '0' }], [{ score: undefined }, { left: '0', right: '0', nulo: '0' }],
    [{ amountCents: undefined }, { reais: '0' }], [{ durationMs: 90000 }, { duration: '1 min 30 s' }],
    [{ startedAt: undefined }, { when: '' }],
    // A continued session: when it first opened, all it ran, and in how many parts.
    [{ openedAt: Date.UTC(2026, 2, 2, 20, 40, 0), ranMs: 450000, runs: 2 },
      { when: '02/03/2026, 20:40:00', duration: '7 min 30 s', runs: 'em 2 partes' }],
    [{ ranMs: 0, durationMs: 420000, runs: 1 }, { duration: '0 s', runs: '' }],
    [{ simulated: { count: 3, votes: 12 } }, { simulated: 'inclui 12 votos fake', reais: '22' }],
    [{ simulated: { count: 1, votes: 1 } }, { simulated: 'inclui 1 voto fake' }],
    [{ simulated: { count: 0, votes: 0 } }, { simulated: '' }], [{ simulated: null }, { simulated: '' }],
  ];
  for (const [change, expected] of cases) {
    const line = sessionHistoryLine({ ...session, ...change }, utc);
    for (const [key, value] of Object.entries(expected)) assert.equal(line[key], value, JSON.stringify(change));
  }
  assert.equal(formatWhen('2026-03-02T21:05:09Z', utc), '02/03/2026, 21:05:09');
  assert.equal(formatWhen('ontem', utc), '');
  assert.deepEqual([wholeReais(500), wholeReais(1000000), wholeReais(null)], ['5', '10000', '0']);
});

test('time on the air reads in hours, minutes and seconds', () => {
  const cases = [
    [0, '0 s'], [499, '0 s'], [500, '1 s'], [45000, '45 s'], [59499, '59 s'], [59500, '1 min'], [60000, '1 min'],
    [450000, '7 min 30 s'], [3599000, '59 min 59 s'], [3600000, '1 h'], [3900000, '1 h 5 min'],
    [7230000, '2 h'], [-5, '0 s'], [undefined, '0 s'], [Number.NaN, '0 s'],
  ];
  for (const [ms, text] of cases) assert.equal(formatRan(ms), text, String(ms));
});

test('every payment state in Portuguese words, late ones with their refund and the retry only when it failed', () => {
  const utc = { timeZone: 'UTC' };
  const paid = Date.UTC(2026, 2, 2, 21, 12, 0);
  const base = { id: 'p1', amountCents: 1000, refundedCents: 0, refund: null, confirmedAt: paid };
  const late = (refund) => ({ ...base, status: 'late', refund });
  const cases = [
    [{ ...base, status: 'pending', confirmedAt: null }, 'Aguardando', '', false],
    [{ ...base, status: 'confirmed' }, 'Pago', '', false],
    [{ ...base, status: 'confirmed', refundedCents: 300 }, 'Pago', 'R$ 3,00 devolvidos depois da sessão', false],
    [{ ...base, status: 'simulated' }, 'Simulado · sem dinheiro', '', false],
    [{ ...base, status: 'cancelled' }, 'Cancelado', '', false],
    [{ ...base, status: 'refunded', refundedCents: 1000 }, 'Devolvido', '', false],
    [{ ...base, status: 'refunded', refundedCents: 350 }, 'Devolvido em parte: R$ 3,50 de R$ 10,00', '', false],
    [{ ...base, status: 'paid' }, 'Situação desconhecida', '', false],
    [late(null), 'Pix fora do prazo', 'Devolução pendente · pago em 02/03/2026, 21:12:00', false],
    [late({ status: 'pending', error: '', at: 1 }), 'Pix fora do prazo', 'Devolução pendente · pago em 02/03/2026, 21:12:00', false],
    [late({ status: 'done', error: '', at: 1 }), 'Pix fora do prazo', 'Devolvido · pago em 02/03/2026, 21:12:00', false],
    [late({ status: 'failed', error: 'Saldo insuficiente', at: 1 }), 'Pix fora do prazo',
      'Devolução falhou: Saldo insuficiente · pago em 02/03/2026, 21:12:00', true],
    [{ ...late({ status: 'failed', error: '', at: 1 }), confirmedAt: null }, 'Pix fora do prazo',
      'Devolução falhou: sem motivo informado', true],
  ];
  for (const [payment, label, detail, retry] of cases) {
    assert.deepEqual(paymentStatusLine(payment, utc), { label, detail, retry }, JSON.stringify(payment));
  }
  assert.deepEqual([formatReais(0), formatReais(5), formatReais(123456789), formatReais(null)],
    ['R$ 0,00', 'R$ 0,05', 'R$ 1.234.567,89', 'R$ 0,00']);
});

test('a history row tells its late Pix, its refunds and marks a failed refund', () => {
  const cases = [
    [{}, '—', false],
    [{ late: { count: 0, amountCents: 0 }, refunded: { count: 0, amountCents: 0 }, refundFailed: 0 }, '—', false],
    [{ late: { count: 2, amountCents: 1500 } }, '2 fora do prazo (R$ 15,00)', false],
    [{ refunded: { count: 1, amountCents: 500 } }, '1 devolvido (R$ 5,00)', false],
    [{ late: { count: 1, amountCents: 700 }, refunded: { count: 3, amountCents: 1250 }, refundFailed: 2 },
      '1 fora do prazo (R$ 7,00) · 3 devolvidos (R$ 12,50) · ⚠ 2 devoluções falharam', true],
    [{ late: { count: 1, amountCents: 700 }, refundFailed: 1 }, '1 fora do prazo (R$ 7,00) · ⚠ 1 devolução falhou', true],
  ];
  for (const [session, text, failed] of cases) {
    assert.deepEqual(sessionRefundsLine(session), { text, failed }, JSON.stringify(session));
  }
});
