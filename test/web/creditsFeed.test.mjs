import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRound, snapshot, tick } from '../../web/js/round.mjs';
import { applyCreditsEvent } from '../../web/js/creditsFeed.mjs';
import { fakeClock, seededRandom, roundState } from './engineSupport.mjs';

const T0 = Date.UTC(2026, 2, 2, 12, 0, 0);
const MIN = 60000;

const roundEvent = ({ id = 's1', startedAt = T0, durationMs = 7 * MIN, remainingMs, score = {} } = {}) => ({
  type: 'round',
  round: { id, startedAt, durationMs, leftLabel: '22', rightLabel: '13' },
  remainingMs: remainingMs ?? durationMs - 0,
  score: { left: 0, right: 0, nulo: 0, ...score },
});
const voteEvent = (paymentId, urna, votes, viewer = 'Mariana Souza') => ({ type: 'vote', paymentId, urna, votes, viewer });

function stage(at = T0) {
  const clock = fakeClock(at);
  return { round: createRound({ clock }), clock };
}

// Runs the stage's frames until nothing is pending, 16 ms apart.
function animate(round, clock, ms = 60000) {
  for (let t = 0; t < ms; t += 16) tick(round, clock.advance(16));
}

const points = (round) => [round.left.points, round.right.points, round.nuloVotes];

test('a round event joins the server session: new id starts fresh, the same id only moves the clock', () => {
  const { round, clock } = stage();
  round.left.imagePath = 'foto.png';
  assert.deepEqual(applyCreditsEvent(round, roundEvent({ score: { left: 4, right: 2, nulo: 1 } })),
    { restored: true, sessionId: 's1' });
  assert.deepEqual([round.status, round.mode, round.sessionId, round.startedAt, round.durationMs],
    ['running', 'live', 's1', T0, 7 * MIN]);
  assert.deepEqual(points(round), [4, 2, 1]);
  assert.deepEqual([round.left.label, round.right.label, round.left.imagePath, round.left.sequence], ['22', '13', '', '22']);

  applyCreditsEvent(round, voteEvent('p1', 'left', 3));
  assert.equal(round.left.phase, 'digit'); // typed by the hand, not counted yet
  clock.advance(5000);
  // same session, longer and restarted on the server: clock and score follow, memory stays
  applyCreditsEvent(round, roundEvent({ startedAt: T0 + 1000, durationMs: 10 * MIN, score: { left: 7, right: 2 } }));
  assert.deepEqual([round.startedAt, round.durationMs, round.status], [T0 + 1000, 10 * MIN, 'running']);
  assert.deepEqual(applyCreditsEvent(round, voteEvent('p1', 'left', 3)), { accepted: false, reason: 'duplicate' });

  // a new id: fresh round with the server's start, length and score; queues and memory emptied
  applyCreditsEvent(round, voteEvent('p2', 'right', 5));
  applyCreditsEvent(round, roundEvent({ id: 's2', startedAt: T0 + 6000, durationMs: 3 * MIN, score: { left: 1 } }));
  assert.deepEqual([round.sessionId, round.startedAt, round.durationMs], ['s2', T0 + 6000, 3 * MIN]);
  assert.deepEqual(points(round), [1, 0, 0]);
  assert.deepEqual([round.left.queue.length, round.right.current, round.right.phase], [0, null, 'idle']);
  assert.equal(applyCreditsEvent(round, voteEvent('p1', 'left', 3)).accepted, true);
});

test('a session already past its deadline finishes at once and shows the winner by its score', () => {
  const { round } = stage(T0 + 8 * MIN);
  const result = applyCreditsEvent(round, roundEvent({ remainingMs: 1, score: { left: 5, right: 3 } }));
  assert.deepEqual(result, { restored: true, sessionId: 's1' });
  const snap = snapshot(round);
  assert.deepEqual([snap.status, snap.winner, snap.left.points, snap.right.points], ['finished', 'left', 5, 3]);
});

test('no open session finishes a running round and leaves an idle one alone', () => {
  for (const closing of [{ type: 'round', round: null, remainingMs: 0, score: {} }, roundEvent({ remainingMs: 0 })]) {
    const { round } = stage();
    const before = roundState(round);
    assert.deepEqual(applyCreditsEvent(round, closing), { restored: false, reason: 'no-round' });
    assert.equal(roundState(round), before);
    applyCreditsEvent(round, roundEvent({ score: { left: 2 } }));
    assert.deepEqual(applyCreditsEvent(round, closing), { restored: false, reason: 'no-round' });
    assert.equal(round.status, 'finished');
  }
});

test('paid votes: a null vote counts at once without a hand, a repeat changes nothing, names censored', () => {
  const { round, clock } = stage();
  applyCreditsEvent(round, roundEvent());
  assert.deepEqual(applyCreditsEvent(round, voteEvent('n1', 'nulo', 4, 'Ana Maria')),
    { accepted: true, urna: 'nulo', points: 0, votes: 1, grouped: false });
  assert.deepEqual([round.nuloVotes, round.left.phase, round.right.phase], [4, 'idle', 'idle']);

  assert.deepEqual(applyCreditsEvent(round, voteEvent('r1', 'right', 10, '@Marcos')),
    { accepted: true, urna: 'right', points: 10, votes: 1, grouped: false });
  assert.equal(round.right.current.viewer, 'mar**');
  const before = roundState(round);
  for (const repeat of [voteEvent('r1', 'right', 10), voteEvent('r1', 'left', 99), voteEvent('n1', 'nulo', 4)]) {
    assert.deepEqual(applyCreditsEvent(round, repeat), { accepted: false, reason: 'duplicate' });
  }
  assert.equal(roundState(round), before);
  animate(round, clock, 3000);
  assert.deepEqual(points(round), [0, 10, 4]);
});

test('events of another type, and votes outside a session, change nothing', () => {
  const { round } = stage();
  for (const event of [{ type: 'ping' }, { type: 'votes', paymentId: 'x' }, {}, null, 'round']) {
    assert.deepEqual(applyCreditsEvent(round, event), { accepted: false, reason: 'unknown-event' });
  }
  assert.deepEqual(applyCreditsEvent(round, voteEvent('p', 'left', 1)), { accepted: false, reason: 'round-closed' });
  assert.equal(round.status, 'idle');
});

test('malformed events throw and leave the Round as it was', () => {
  const { round } = stage();
  applyCreditsEvent(round, roundEvent({ score: { left: 3, right: 1 } }));
  applyCreditsEvent(round, voteEvent('p1', 'left', 2));
  const before = roundState(round);
  const cases = [
    [roundEvent({ id: 'other', score: { left: -1 } }), 'placar esperado inteiros ≥ 0; recebido {"left":-1,"right":0,"nulo":0}'],
    [roundEvent({ id: 'other', score: { right: 1.5 } }), 'placar esperado inteiros ≥ 0; recebido {"left":0,"right":1.5,"nulo":0}'],
    [roundEvent({ score: { nulo: 'x' } }), 'nulos esperados inteiro ≥ 0; recebido "x"'],
    [voteEvent(undefined, 'left', 2), /^pagamento sem id/],
    [voteEvent('p9', 'centro', 2), 'urna esperada left|right|nulo; recebido centro'],
    [voteEvent('p9', 'left', 0), 'votes esperado inteiro ≥ 1; recebido 0'],
  ];
  for (const [event, message] of cases) {
    assert.throws(() => applyCreditsEvent(round, event), { message });
    assert.equal(roundState(round), before);
  }
});

test('a round event while paid votes still animate restores the score without them (no double count)', () => {
  const { round, clock } = stage();
  applyCreditsEvent(round, roundEvent());
  applyCreditsEvent(round, voteEvent('a', 'left', 5));
  animate(round, clock, 1000); // "a" confirmed: left 5, showing its end screen
  applyCreditsEvent(round, voteEvent('b', 'left', 3)); // waiting behind it
  applyCreditsEvent(round, voteEvent('c', 'right', 2)); // typing
  assert.deepEqual(points(round), [5, 0, 0]);
  // the server counts all three
  applyCreditsEvent(round, roundEvent({ score: { left: 8, right: 2 } }));
  assert.deepEqual(points(round), [5, 0, 0]);
  animate(round, clock, 5000);
  assert.deepEqual(points(round), [8, 2, 0]);
});

test('the server closing the session credits the votes still queued, as the deadline does', () => {
  const { round, clock } = stage();
  applyCreditsEvent(round, roundEvent());
  for (let i = 0; i < 20; i += 1) applyCreditsEvent(round, voteEvent(`v${i}`, i % 3 ? 'left' : 'right', 5));
  animate(round, clock, 500);
  applyCreditsEvent(round, { type: 'round', round: null, remainingMs: 0, score: { left: 65, right: 35 } });
  const snap = snapshot(round);
  assert.deepEqual([snap.status, snap.left.points, snap.right.points, snap.winner], ['finished', 65, 35, 'left']);
  assert.deepEqual([snap.left.queueLength, snap.left.current], [0, null]);
});

test('seeded streams of votes and round events end on the server score', () => {
  for (const seed of [1, 2, 3, 7, 42, 2026]) {
    const random = seededRandom(seed);
    const { round, clock } = stage();
    const server = { left: 0, right: 0, nulo: 0 };
    const durationMs = 2 * MIN;
    const startedAt = T0 + 50;
    const event = (remainingMs) => roundEvent({ startedAt, durationMs, remainingMs, score: { ...server } });
    applyCreditsEvent(round, event(durationMs));
    let payment = 0;
    while (clock() < startedAt + durationMs - 200) {
      const r = random();
      if (r < 0.5) {
        const urna = ['left', 'right', 'nulo'][Math.floor(random() * 3)];
        const votes = 1 + Math.floor(random() * 30);
        server[urna] += votes;
        payment += 1;
        const vote = voteEvent(`p${payment}`, urna, votes);
        applyCreditsEvent(round, vote);
        if (random() < 0.2) applyCreditsEvent(round, vote); // redelivered
      } else if (r < 0.6) {
        applyCreditsEvent(round, event(startedAt + durationMs - clock())); // the server restates its score
      }
      tick(round, clock.advance(Math.floor(random() * 400)));
    }
    if (seed % 2) applyCreditsEvent(round, { type: 'round', round: null, remainingMs: 0, score: server });
    else animate(round, clock, 5000);
    assert.equal(round.status, 'finished', `seed ${seed}`);
    assert.deepEqual(points(round), [server.left, server.right, server.nulo], `seed ${seed}`);
  }
});

test('between sessions the stage shows the result of the one that ended, once, until the next opens', () => {
  const closed = (last) => ({ type: 'round', round: null, remainingMs: 0, score: { left: 0, right: 0, nulo: 0 }, last });
  const ended = { id: 's9', leftLabel: '22', rightLabel: '13', score: { left: 30, right: 12, nulo: 2 } };
  const cases = [
    // [what the stage saw before, the event, status, points]
    ['nothing', closed(ended), 'finished', [30, 12, 2]],
    ['nothing', closed(null), 'idle', [0, 0, 0]],
    ['nothing', closed(undefined), 'idle', [0, 0, 0]],
    // a stage that watched the session keeps what it counted
    ['s9 running', closed({ ...ended, score: { left: 99, right: 0, nulo: 0 } }), 'finished', [4, 0, 0]],
  ];
  for (const [before, event, status, counted] of cases) {
    const { round } = stage();
    if (before === 's9 running') applyCreditsEvent(round, roundEvent({ id: 's9', score: { left: 4 } }));
    applyCreditsEvent(round, event);
    assert.deepEqual([round.status, points(round)], [status, counted], before);
  }
  // the next session starts from zero
  const { round } = stage();
  applyCreditsEvent(round, closed(ended));
  applyCreditsEvent(round, roundEvent({ id: 's10' }));
  assert.deepEqual([round.status, round.sessionId, points(round)], ['running', 's10', [0, 0, 0]]);
});
