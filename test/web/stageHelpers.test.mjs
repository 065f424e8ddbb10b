import test from 'node:test';
import assert from 'node:assert/strict';
import { stageScale, fingerTranslation } from '../../web/js/stageGeometry.mjs';
import { formatVoteShare, winnerPresentation } from '../../web/js/resultPresentation.mjs';
import { votePortrait, portraitForSequence } from '../../web/js/votePortrait.mjs';
import { boardHeadline } from '../../web/js/boardHeadline.mjs';
import { feedText, sharePercent } from '../../web/js/boardView.mjs';
import { compactCount, compactNumbersIn } from '../../web/js/stageText.mjs';

test('stageScale fits the 430 × 764 canvas by its tighter side', () => {
  const cases = [
    [430, 764, 1],
    [860, 764, 1],
    [720, 1280, 720 / 430],
    [1920, 1080, 1080 / 764],
    [215, 764, 0.5],
  ];
  for (const [w, h, want] of cases) assert.equal(stageScale(w, h), want, `${w}×${h}`);
});

test('fingerTranslation lands the fingertip on the key centre at any scale', () => {
  const atOne = fingerTranslation(
    { left: 150, top: 560, width: 20, height: 14 },
    { left: 20, top: 400, width: 200, height: 300 },
    200,
    290,
  );
  assert.deepEqual(atOne, { x: 107, y: -130 });
  const atHalf = fingerTranslation(
    { left: 75, top: 280, width: 10, height: 7 },
    { left: 10, top: 200, width: 100, height: 150 },
    200,
    290,
  );
  assert.deepEqual(atHalf, atOne);
});

test('formatVoteShare writes one decimal with a comma', () => {
  const cases = [[0.625, '62,5%'], [1 / 3, '33,3%'], [0, '0,0%'], [1, '100,0%'], [2 / 3, '66,7%']];
  for (const [share, want] of cases) assert.equal(formatVoteShare(share), want);
});

const side = (over) => ({ sequence: '22', points: 0, share: 0, phase: 'idle', lcd: '', ...over });

test('winnerPresentation: tie has no portrait and no share; a winner is named by its number', () => {
  assert.deepEqual(
    winnerPresentation({ winner: 'tie', left: side(), right: side({ sequence: '13' }) }),
    { title: 'Empate', portrait: null, share: '' },
  );
  const won = winnerPresentation({
    winner: 'left',
    left: side({ points: 5, share: 0.625 }),
    right: side({ sequence: '13', points: 3, share: 0.375 }),
  });
  assert.equal(won.title, '22 venceu');
  assert.equal(won.share, '62,5% dos votos');
  assert.deepEqual(won.portrait, { src: './assets/portrait-22.png', alt: 'Retrato ilustrado do voto 22' });
  const noPortrait = winnerPresentation({
    winner: 'right',
    left: side({ points: 1, share: 0.25 }),
    right: side({ sequence: '45', points: 3, share: 0.75 }),
  });
  assert.equal(noPortrait.title, '45 venceu');
  assert.equal(noPortrait.portrait, null);
});

test('portraits exist only for the factory numbers, looked up as own keys', () => {
  assert.equal(portraitForSequence('13').src, './assets/portrait-13.png');
  for (const seq of ['0013', '7', 'constructor', '__proto__', 'toString', '', undefined]) {
    assert.equal(portraitForSequence(seq), null, String(seq));
  }
});

test('votePortrait shows from the last typed digit through fim', () => {
  const cases = [
    [{ phase: 'idle', lcd: '' }, false],
    [{ phase: 'digit', lcd: '2' }, false],
    [{ phase: 'digit', lcd: '22' }, true],
    [{ phase: 'confirma', lcd: '22' }, true],
    [{ phase: 'fim', lcd: 'FIM' }, true],
  ];
  for (const [state, shows] of cases) {
    assert.equal(votePortrait(side(state)) !== null, shows, JSON.stringify(state));
  }
  assert.equal(votePortrait(side({ sequence: '7', phase: 'digit', lcd: '7' })), null);
});

test('board headline and feed text', () => {
  assert.equal(boardHeadline({ sequence: '0013' }), '0013');
  assert.equal(boardHeadline({}), '');
  const vote = { test: true, paid: false, viewer: '@teste1', giftName: 'Rosa', units: 1, points: 1, grouped: false, merged: 0 };
  const cases = [
    [null, ''],
    [vote, 'TESTE @teste1 · Rosa · +1'],
    [{ ...vote, test: false, units: 3, points: 6 }, 'LIVE @teste1 · Rosa x3 · +6'],
    [{ ...vote, test: false, paid: true, giftName: 'crédito', units: 5, points: 5, grouped: true }, 'PIX @teste1 · crédito x5 · agrupado (1) · +5'],
    [{ ...vote, units: 14, points: 14, grouped: true, merged: 2 }, 'TESTE @teste1 · Rosa x14 · agrupado (3) · +14'],
    [{ ...vote, units: 10000, points: 10000000000 }, 'TESTE @teste1 · Rosa x10000 · +10,0 bi'],
  ];
  for (const [v, want] of cases) assert.equal(feedText(v), want);
  assert.deepEqual([-1, 0, 0.625, 0.999, 2, NaN].map(sharePercent), [0, 0, 63, 100, 100, 0]);
});

test('sameSnapshot: only the running milliseconds may differ between unchanged frames', async () => {
  const { sameSnapshot } = await import('../../web/js/stageLoop.mjs');
  const { createRound, startRound, ingestGift, snapshot } = await import('../../web/js/round.mjs');
  let now = 1_000_000;
  const round = createRound({ clock: () => now });
  startRound(round, { mode: 'test' });
  const a = snapshot(round);
  now += 20;
  const b = snapshot(round);
  assert.notEqual(a.remainingMs, b.remainingMs);
  assert.equal(sameSnapshot(a, b), true);
  assert.equal(sameSnapshot(a, null), false);
  now += 1000;
  assert.equal(sameSnapshot(b, snapshot(round)), false, 'the clock text changed');
  const before = snapshot(round);
  ingestGift(round, { id: 'g', name: 'Rosa', units: 1, test: true });
  const typing = snapshot(round);
  assert.equal(sameSnapshot(before, typing), false, 'a vote started');
  const folded = { ...typing, right: { ...typing.right, current: { ...typing.right.current, merged: 1 } } };
  assert.equal(sameSnapshot(typing, folded), false, 'a field of the current vote changed');
  assert.equal(sameSnapshot(typing, { ...typing, extra: 1 }), false);
  assert.equal(sameSnapshot({ ...typing, extra: 1 }, typing), false);
});

test('counts stay exact up to seven digits, then shorten without ever rounding up', () => {
  const cases = [
    [0, '0'], [132, '132'], [9999999, '9999999'], [10000000, '10,0 mi'], [12399999, '12,3 mi'],
    [999999999, '999,9 mi'], [1000000000, '1,0 bi'], [10000000000, '10,0 bi'], [2500000000000, '2,5 tri'],
    [Number.MAX_SAFE_INTEGER, '9007,1 tri'],
  ];
  for (const [value, want] of cases) assert.equal(compactCount(value), want, String(value));
  assert.equal(compactNumbersIn('+15000 PONTOS'), '+15000 PONTOS');
  assert.equal(compactNumbersIn('+3000000000 PONTOS'), '+3,0 bi PONTOS');
});
