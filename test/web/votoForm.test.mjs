import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  votesHintText, pixVoteTitle, publicRoundLine, publicUrnaName, chargeStateText, roundClockText,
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
    [{ votes: 50, urna: 'right', amountCents: 5000 }, 'R$ 50,00 · 50 votos na urna 13'],
    [{ votes: 1234, urna: 'left', amountCents: 123400 }, 'R$ 1.234,00 · 1234 votos na urna 22'],
    [{ votes: 5, urna: 'nulo', amountCents: 500 }, 'R$ 5,00 · 5 votos nulos'],
  ];
  for (const [vote, title] of cases) assert.equal(pixVoteTitle(vote), title);
  assert.throws(() => pixVoteTitle({ votes: 3, urna: 'meio' }), /urna esperada/);
});

test('round line and public names', () => {
  assert.equal(publicRoundLine({ id: 'x' }), 'Rodada no ar · 22 × 13');
  assert.equal(publicRoundLine(), 'Rodada no ar · 22 × 13');
  assert.deepEqual(['left', 'right', 'nulo'].map(publicUrnaName), ['22', '13', 'nulo']);
});

test('each state of a charge has its words, and a late Pix never blames the viewer', () => {
  const late = 'Seu Pix chegou depois do fim da rodada e não entrou na contagem.';
  const cases = [
    [{ state: 'pending' }, {}, 'Pix gerado', 'Aguardando pagamento…'],
    [{ state: 'pending' }, { reachable: false },
      'Pix gerado', 'Aguardando pagamento… Sem resposta do servidor agora; seguimos tentando.'],
    [{ state: 'pending' }, { reachable: false, gaveUp: true },
      'Pix gerado', 'Sem resposta do servidor sobre este Pix. Recarregue a página mais tarde para saber se ele foi pago.'],
    [{ state: 'confirmed' }, {}, 'Pix pago', 'Voto confirmado!'],
    [{ state: 'late', refund: 'pending' }, {}, 'Pix fora do prazo', `${late} O valor volta para a sua conta.`],
    [{ state: 'late', refund: 'done' }, {}, 'Pix fora do prazo', `${late} O valor volta para a sua conta.`],
    [{ state: 'late', refund: null }, {}, 'Pix fora do prazo', `${late} O valor volta para a sua conta.`],
    [{ state: 'late', refund: 'failed' }, {}, 'Pix fora do prazo',
      `${late} A devolução está demorando mais que o normal e o streamer já foi avisado.`],
    [{ state: 'refunded', refund: 'done' }, {}, 'Pix devolvido',
      'Este Pix foi devolvido: os votos saíram da contagem e o valor voltou para a sua conta.'],
    [{ state: 'expired' }, {}, 'Pix expirado',
      'O prazo deste Pix acabou e ele não entrou na contagem. Se for pago mesmo assim, o valor volta para a sua conta.'],
  ];
  for (const [charge, info, eyebrow, status] of cases) {
    assert.deepEqual(chargeStateText(charge, info), { eyebrow, status }, JSON.stringify([charge, info]));
  }
});

test('the clock beside the QR code counts down the charge\'s own session', () => {
  const ended = 'A rodada terminou: um Pix pago agora não entra na contagem e o valor volta para a sua conta.';
  const session = { sessionId: 's1', endsAt: 300000 };
  const cases = [
    [session, 's1', 0, 'A rodada termina em 05:00'], [session, 's1', 299001, 'A rodada termina em 00:01'],
    [session, 's1', 300000, ended], [session, 's2', 0, ended], [null, 's1', 0, ended], [undefined, 's1', 0, ''],
  ];
  for (const [known, id, now, line] of cases) assert.equal(roundClockText(known, id, now), line, `${id} ${now}`);
});
