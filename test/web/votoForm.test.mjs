import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  votesHintText, pixVoteTitle, publicRoundLine, isOwnConfirmedPix, publicUrnaName, PIX_POLL_MS, PIX_POLL_ATTEMPTS,
} from '../../web/js/votoForm.mjs';

test('the hint tells what an amount buys', () => {
  const cases = [
    [10, 'R$ 10 = 10 votos'], ['5', 'R$ 5 = 5 votos'], [100, 'R$ 100 = 100 votos'], [4, 'Mínimo R$ 5'],
    ['0', 'Mínimo R$ 5'], [-3, 'Mínimo R$ 5'], [12.5, 'Só real inteiro conta voto'],
    ['12.5', 'Só real inteiro conta voto'], ['', 'Só real inteiro conta voto'], ['dez', 'Só real inteiro conta voto'],
  ];
  for (const [amount, hint] of cases) assert.equal(votesHintText(amount), hint, String(amount));
});

test('the title above the QR code counts the votes and names the box', () => {
  const cases = [
    [{ votes: 1, urna: 'left' }, '1 voto na urna 22'], [{ votes: 10, urna: 'right' }, '10 votos na urna 13'],
    [{ votes: 1, urna: 'nulo' }, '1 voto nulo'], [{ votes: 7, urna: 'nulo' }, '7 votos nulos'],
  ];
  for (const [vote, title] of cases) assert.equal(pixVoteTitle(vote), title);
  assert.throws(() => pixVoteTitle({ votes: 3, urna: 'meio' }), /urna esperada/);
});

test('round line, public names, polling pace and the own-confirmation test', () => {
  assert.equal(publicRoundLine({ id: 'x' }), 'Rodada no ar · 22 × 13');
  assert.equal(publicRoundLine(), 'Rodada no ar · 22 × 13');
  assert.deepEqual(['left', 'right', 'nulo'].map(publicUrnaName), ['22', '13', 'nulo']);
  assert.deepEqual([PIX_POLL_MS, PIX_POLL_ATTEMPTS], [500, 360]);
  const vote = { type: 'vote', paymentId: 'pay_1', urna: 'left', votes: 5, viewer: 'Ana' };
  const cases = [
    [vote, 'pay_1', true], [vote, 'pay_2', false], [vote, '', false], [vote, undefined, false],
    [{ ...vote, type: 'round' }, 'pay_1', false], [{ ...vote, paymentId: undefined }, 'undefined', false],
    [{ ...vote, paymentId: 42 }, '42', true], [null, 'pay_1', false],
  ];
  for (const [event, pending, own] of cases) assert.equal(isOwnConfirmedPix(event, pending), own, String(pending));
});
