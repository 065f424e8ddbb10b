import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createRound, startRound, setRoundDuration, restoreScore, ingestGift, ingestPaidVote, tick, snapshot,
  MAX_QUEUE_PER_URNA, MAX_SEEN_GIFTS,
} from '../../web/js/round.mjs';
import { fakeClock, seededRandom, roundState, rule } from './engineSupport.mjs';

const ROSA = rule({ names: ['rosa'], urna: 'right' });
const BRANCA = rule({ names: ['rosa branca'], urna: 'left' });
const DOUBLE = rule({ names: ['leao'], urna: 'left', pointsPerUnit: 2 });
const SPLIT = rule({ names: ['galaxia'], urna: 'right', comboMode: 'individual' });
const FAST = rule({ names: ['foguete'], urna: 'left', pointsPerUnit: 2, animation: 'rapida' });
const RULES = [ROSA, BRANCA, DOUBLE, SPLIT, FAST];

function running({ at = 0, mode = 'test', sessionId, roomId, rules = RULES, durationMs = 420000 } = {}) {
  const clock = fakeClock(at);
  const round = createRound({ clock, rules, durationMs });
  startRound(round, { mode, sessionId, roomId });
  return { round, clock };
}

const gift = (id, units, name = 'rosa', extra = {}) => ({ id, units, name, test: true, ...extra });

test('a new round reads idle, empty and tied at nothing', () => {
  const snap = snapshot(createRound({ clock: () => 123 }));
  assert.equal(snap.status, 'idle');
  assert.equal(snap.remainingMs, 0);
  assert.equal(snap.clock, '00:00');
  assert.equal(snap.winner, null);
  assert.equal(snap.ahead, null);
  assert.deepEqual([snap.total, snap.diff, snap.nulo, snap.left.share, snap.right.share], [0, 0, 0, 0, 0]);
  assert.deepEqual([snap.left.label, snap.left.sequence, snap.right.label, snap.right.sequence],
    ['Azul', '22', 'Vermelho', '13']);
  assert.deepEqual(Object.keys(snap.left), ['id', 'label', 'sequence', 'hue', 'color', 'imagePath', 'points',
    'gifts', 'lcd', 'banner', 'phase', 'queueLength', 'current', 'share', 'ahead']);
});

test('life of one vote: typing, confirmation, credit and end screen on a fixed schedule', () => {
  const timelines = {
    completa: { name: 'leao', rows: [
      [0, 'digit', '2', '', 0], [279, 'digit', '2', '', 0], [280, 'digit', '22', '', 0],
      [560, 'confirma', '22', '', 0], [979, 'confirma', '22', '', 0], [980, 'fim', 'FIM', '+6 PONTOS', 6],
      [1879, 'fim', 'FIM', '+6 PONTOS', 6], [1880, 'idle', '', '', 6]] },
    rapida: { name: 'foguete', rows: [
      [167, 'digit', '2', '', 0], [168, 'digit', '22', '', 0], [336, 'confirma', '22', '', 0],
      [587, 'confirma', '22', '', 0], [588, 'fim', 'FIM', '+6 PONTOS', 6], [1487, 'fim', 'FIM', '+6 PONTOS', 6],
      [1488, 'idle', '', '', 6]] },
  };
  for (const [animation, { name, rows }] of Object.entries(timelines)) {
    const { round, clock } = running();
    const result = ingestGift(round, gift('g', 3, name));
    assert.deepEqual(result, { accepted: true, urna: 'left', points: 6, votes: 1, grouped: false }, animation);
    for (const [at, phase, lcd, banner, points] of rows) {
      clock.set(at);
      tick(round);
      const box = snapshot(round).left;
      assert.deepEqual([box.phase, box.lcd, box.banner, box.points], [phase, lcd, banner, points], `${animation} @${at}`);
    }
    assert.equal(round.left.gifts, 3);
  }
});

test('the next queued vote starts typing exactly when the end screen ends, whatever the frame times', () => {
  const { round, clock } = running();
  ingestGift(round, gift('a', 1, 'leao'));
  ingestGift(round, gift('b', 2, 'leao'));
  clock.set(3000); // one late frame covers the first vote and most of the second
  tick(round);
  assert.equal(round.left.points, 6);
  assert.equal(round.left.phase, 'fim');
  assert.equal(round.left.phaseEndsAt, 1880 * 2);
  clock.set(1880 * 2);
  tick(round);
  assert.equal(round.left.phase, 'idle');

  const second = running();
  ingestGift(second.round, gift('a', 1, 'leao'));
  ingestGift(second.round, gift('b', 2, 'leao'));
  second.clock.set(1880);
  tick(second.round);
  assert.equal(second.round.left.current.eventId, 'b');
  assert.equal(second.round.left.phaseEndsAt, 1880 + 280);
});

test('repeated deliveries count only the new units', () => {
  const cases = [
    { units: [3, 5], results: [3, 2] },
    { units: [3, 5, 5], results: [3, 2, 'duplicate'] },
    { units: [3, 5, 3], results: [3, 2, 'duplicate'] },
    { units: [4, 4, 2, 9], results: [4, 'duplicate', 'duplicate', 5] },
    { units: ['2', 3], results: [2, 1] },
  ];
  for (const { units, results } of cases) {
    const { round } = running();
    const seen = units.map((count) => {
      const result = ingestGift(round, gift('same', count));
      return result.accepted ? result.points : result.reason;
    });
    assert.deepEqual(seen, results, `units ${units}`);
  }
});

test('an unknown or disabled gift never scores and leaves no trace until a rule exists', () => {
  const disabled = rule({ names: ['pato'], urna: 'left', enabled: false });
  const { round } = running({ rules: [ROSA, disabled] });
  const before = roundState(round);
  for (const name of ['girafa', 'girafa', 'pato', 'pato', '', undefined]) {
    const result = ingestGift(round, { id: 'x', units: 2, name, test: true });
    assert.deepEqual(result, { accepted: false, reason: 'unknown-gift' }, String(name));
  }
  assert.equal(roundState(round), before);
  round.rules = [ROSA, rule({ names: ['girafa'], urna: 'left', pointsPerUnit: 3 })];
  assert.equal(ingestGift(round, gift('x', 2, 'Girafa')).points, 6);
});

test('the gates refuse in their order and leave no trace', () => {
  const live = { mode: 'live', sessionId: 's1', roomId: 'r1', at: 100000 };
  const cases = [
    [{ mode: 'test' }, { test: false }, 'live-event-in-test-mode'],
    [live, { test: true }, 'test-event-in-live-mode'],
    [live, { test: true, timestamp: 0 }, 'test-event-in-live-mode'],
    [live, { test: false, sessionId: 's2', roomId: 'r2' }, 'session-mismatch'],
    [live, { test: false, sessionId: 's1', roomId: 'r2' }, 'room-mismatch'],
    [live, { test: false, sessionId: '', roomId: 'r1', timestamp: 100000 - 15001 }, 'late'],
    [{ mode: 'test', at: 50000 }, { test: true, timestamp: 50000 - 15001 }, 'late'],
    [live, { test: false, sessionId: 's1', roomId: 'r1', timestamp: 100000 - 15000 }, true],
    [live, { test: false, sessionId: '', timestamp: null }, true],
    [live, { test: false }, true],
    [{ ...live, roomId: '' }, { test: false, sessionId: 's1', roomId: 'elsewhere' }, true],
    [live, { test: false, sessionId: 's1', roomId: '' }, true],
  ];
  for (const [setup, fields, expected] of cases) {
    const { round } = running(setup);
    const before = roundState(round);
    const result = ingestGift(round, { id: 'g', units: 1, name: 'rosa', ...fields });
    const label = JSON.stringify([setup, fields]);
    if (expected === true) {
      assert.equal(result.accepted, true, label);
    } else {
      assert.deepEqual(result, { accepted: false, reason: expected }, label);
      assert.equal(roundState(round), before, label);
    }
  }
});

test('malformed calls throw their message and change nothing', () => {
  const cases = [
    [(r) => ingestGift(r, { units: 1, name: 'rosa' }), 'presente sem id; recebido {"units":1,"name":"rosa"}'],
    [(r) => ingestGift(r, { id: '', units: 1 }), 'presente sem id; recebido {"id":"","units":1}'],
    [(r) => ingestGift(r, null), 'presente sem id; recebido null'],
    [(r) => ingestGift(r, { id: 'a', units: 0 }), 'units esperado inteiro ≥ 1; recebido 0'],
    [(r) => ingestGift(r, { id: 'a', units: 1.5 }), 'units esperado inteiro ≥ 1; recebido 1.5'],
    [(r) => ingestGift(r, { id: 'a', units: 'x' }), 'units esperado inteiro ≥ 1; recebido "x"'],
    [(r) => ingestGift(r, { id: 'a' }), 'units esperado inteiro ≥ 1; recebido undefined'],
    [(r) => ingestPaidVote(r, { urna: 'left', votes: 1 }), 'pagamento sem id; recebido {"urna":"left","votes":1}'],
    [(r) => ingestPaidVote(r, { id: 'p', urna: 'left', votes: -1 }), 'votes esperado inteiro ≥ 1; recebido -1'],
    [(r) => ingestPaidVote(r, { id: 'p', urna: 'center', votes: 1 }), 'urna esperada left|right|nulo; recebido center'],
    [(r) => restoreScore(r, { left: -1, right: 2 }), 'placar esperado inteiros ≥ 0; recebido {"left":-1,"right":2}'],
    [(r) => restoreScore(r, { left: 1.5, right: 2 }), 'placar esperado inteiros ≥ 0; recebido {"left":1.5,"right":2}'],
    [(r) => restoreScore(r, { left: 1, right: 2, nulo: -3 }), 'nulos esperados inteiro ≥ 0; recebido -3'],
    [(r) => setRoundDuration(r, 0), 'duração esperada inteiro > 0 ms; recebido 0'],
    [(r) => setRoundDuration(r, '60000'), 'duração esperada inteiro > 0 ms; recebido "60000"'],
  ];
  for (const [call, message] of cases) {
    const { round } = running();
    ingestGift(round, gift('before', 2, 'leao'));
    const before = roundState(round);
    assert.throws(() => call(round), { message });
    assert.equal(roundState(round), before, message);
  }
});

test('an individual combo splits into at most a queue of votes, the last one carrying the rest', () => {
  const { round } = running();
  const result = ingestGift(round, gift('combo', 30, 'galaxia'));
  assert.deepEqual(result, { accepted: true, urna: 'right', points: 30, votes: 12, grouped: false });
  const box = round.right;
  assert.equal(box.current.units, 1);
  assert.equal(box.queue.length, 11);
  const last = box.queue.at(-1);
  assert.deepEqual([last.units, last.points, last.grouped, last.merged], [19, 19, true, 0]);
  assert.equal(box.queue.slice(0, -1).every((vote) => vote.units === 1 && !vote.grouped), true);
});

test('a full queue folds newcomers into its last vote, never into the vote on screen', () => {
  const { round } = running();
  ingestGift(round, gift('first', 1, 'galaxia', { viewer: '@ana' }));
  ingestGift(round, gift('burst', 12, 'galaxia', { viewer: '@bia' }));
  assert.equal(round.right.queue.length, 12);
  const result = ingestGift(round, gift('late', 4, 'rosa', { viewer: '@caio', name: 'Rosa' }));
  assert.deepEqual(result, { accepted: true, urna: 'right', points: 4, votes: 1, grouped: true });
  const box = round.right;
  assert.equal(box.queue.length, MAX_QUEUE_PER_URNA);
  assert.equal(box.current.eventId, 'first');
  assert.equal(box.current.units, 1);
  const last = box.queue.at(-1);
  assert.deepEqual(
    [last.eventId, last.units, last.points, last.grouped, last.merged, last.giftName, last.viewer],
    ['burst', 5, 5, true, 1, 'Rosa', '@caio']);
});

test('at the deadline every pending vote is credited at once and the winner follows the points', () => {
  const { round, clock } = running({ durationMs: 900 });
  ingestGift(round, gift('a', 1, 'leao'));
  for (const id of ['b', 'c', 'd', 'e', 'f']) ingestGift(round, gift(id, 1, 'leao'));
  clock.set(600);
  tick(round);
  assert.equal(round.left.phase, 'confirma');
  ingestGift(round, gift('r', 3, 'rosa'));
  clock.set(900);
  tick(round);
  const snap = snapshot(round);
  assert.equal(snap.status, 'finished');
  assert.deepEqual([snap.left.points, snap.left.gifts, snap.left.phase, snap.left.lcd, snap.left.banner],
    [12, 6, 'fim', 'FIM', '+12 PONTOS']);
  assert.equal(snap.left.current, null);
  assert.equal(snap.left.queueLength, 0);
  assert.equal(snap.winner, 'left');
  assert.equal(snap.right.points, 3);
  assert.deepEqual(ingestGift(round, gift('z', 1)), { accepted: false, reason: 'round-closed' });
  assert.deepEqual(ingestPaidVote(round, { id: 'p', urna: 'left', votes: 1 }), { accepted: false, reason: 'round-closed' });

  const empty = running({ durationMs: 1000 });
  empty.clock.set(1000);
  tick(empty.round);
  assert.deepEqual([snapshot(empty.round).winner, snapshot(empty.round).left.phase], ['tie', 'idle']);

  // A box already on its end screen, nothing waiting, keeps the banner of the vote it credited.
  const shown = running({ durationMs: 1500 });
  ingestGift(shown.round, gift('a', 2, 'leao'));
  shown.clock.set(1500);
  tick(shown.round);
  assert.deepEqual([shown.round.left.phase, shown.round.left.banner, shown.round.left.points], ['fim', '+4 PONTOS', 4]);
});

test('a new length waits for the next round unless the start names its own', () => {
  const { round, clock } = running({ durationMs: 120000 });
  clock.set(30000);
  setRoundDuration(round, 60000);
  assert.equal(snapshot(round).remainingMs, 90000);
  startRound(round, {});
  assert.equal(snapshot(round).remainingMs, 60000);
  setRoundDuration(round, 300000);
  startRound(round, { durationMs: 90000 });
  assert.equal(round.durationMs, 90000);
  startRound(round, {});
  assert.equal(round.durationMs, 90000, 'the pending length was discarded');

  const idle = createRound({ clock: () => 0 });
  setRoundDuration(idle, 61000);
  assert.equal(snapshot(idle).clock, '00:00');
  assert.equal(idle.durationMs, 61000);
});

test('the dedupe memory survives a new round of the same session only', () => {
  const { round } = running({ mode: 'live', sessionId: 's1' });
  ingestGift(round, { id: 'g', units: 2, name: 'rosa', sessionId: 's1' });
  startRound(round, { mode: 'live', sessionId: 's1' });
  assert.equal(ingestGift(round, { id: 'g', units: 2, name: 'rosa' }).reason, 'duplicate');
  startRound(round, { mode: 'live', sessionId: 's2' });
  assert.equal(ingestGift(round, { id: 'g', units: 2, name: 'rosa' }).points, 2);
});

test('the dedupe memory keeps the latest ids and forgets the earliest inserted', () => {
  const { round } = running();
  ingestGift(round, gift('id-0', 1));
  for (let i = 1; i < MAX_SEEN_GIFTS; i += 1) ingestGift(round, gift(`id-${i}`, 1));
  ingestGift(round, gift('id-0', 2)); // an update keeps its place
  assert.equal(round.seen.size, MAX_SEEN_GIFTS);
  ingestGift(round, gift('id-new', 1));
  assert.equal(round.seen.size, MAX_SEEN_GIFTS);
  assert.equal(round.seen.has('id-0'), false);
  assert.equal(round.seen.has('id-1'), true);
  assert.equal(ingestGift(round, gift('id-0', 2)).accepted, true, 'forgotten ids count again');
  assert.equal(round.seen.has('id-1'), false, 'and push out the next oldest');
  assert.equal([...round.seen.keys()].at(-1), 'id-0');
});

test('a one-minute clock jump catches up in bounded steps on the unbroken schedule', () => {
  const load = (round) => {
    ingestGift(round, gift('l', 13, 'galaxia'));
    ingestGift(round, gift('r', 13, 'galaxia', { name: 'galaxia' }));
    round.rules = [rule({ names: ['galaxia'], urna: 'left', comboMode: 'individual' })];
    ingestGift(round, gift('l2', 13, 'galaxia'));
  };
  const steady = running();
  load(steady.round);
  const ends = { left: [], right: [] };
  for (let at = 0; at <= 60000; at += 16) {
    steady.clock.set(at);
    tick(steady.round);
    for (const side of ['left', 'right']) {
      const end = steady.round[side].phaseEndsAt;
      if (ends[side].at(-1) !== end) ends[side].push(end);
    }
  }

  const jumped = running();
  load(jumped.round);
  jumped.clock.set(60000);
  tick(jumped.round);
  // 32 steps are 8 two-digit votes: 8 × 1880 ms, and the 9th vote is typing its first digit.
  assert.deepEqual([jumped.round.left.points, jumped.round.left.phaseEndsAt], [8, 8 * 1880 + 280]);
  assert.deepEqual([jumped.round.right.points, jumped.round.right.phaseEndsAt], [8, 8 * 1880 + 280]);
  let frames = 1;
  while (jumped.round.left.phase !== 'idle' || jumped.round.right.phase !== 'idle') {
    for (const side of ['left', 'right']) {
      assert.equal(ends[side].includes(jumped.round[side].phaseEndsAt), true, `${side} off schedule`);
    }
    tick(jumped.round);
    frames += 1;
  }
  assert.equal(frames, 2);
  assert.equal(roundState(jumped.round), roundState(steady.round));
});

test('paid votes: null votes at once, boxes through the keypad, a payment id counts once', () => {
  const { round, clock } = running();
  assert.deepEqual(ingestPaidVote(round, { id: 'p1', urna: 'nulo', votes: 4 }),
    { accepted: true, urna: 'nulo', points: 0, votes: 1, grouped: false });
  assert.equal(snapshot(round).nulo, 4);
  assert.equal(round.left.phase, 'idle');
  assert.deepEqual(ingestPaidVote(round, { id: 'p1', urna: 'left', votes: 9 }), { accepted: false, reason: 'duplicate' });
  assert.deepEqual(ingestPaidVote(round, { id: 'p2', urna: 'right', votes: '3', viewer: '@rui' }),
    { accepted: true, urna: 'right', points: 3, votes: 1, grouped: false });
  const vote = round.right.current;
  assert.deepEqual(
    [vote.giftName, vote.paid, vote.test, vote.viewer, vote.grouped, vote.speedFactor, 'sound' in vote],
    ['crédito', true, false, '@rui', true, 1, false]);
  clock.set(980);
  tick(round);
  const snap = snapshot(round);
  assert.deepEqual([snap.right.points, snap.total, snap.nulo, snap.ahead, snap.winner], [3, 3, 4, 'right', null]);
});

test('restoring a counted score sets points and gifts without touching the machines', () => {
  const { round } = running();
  ingestGift(round, gift('a', 1, 'leao'));
  const machine = JSON.stringify(round.left.current);
  restoreScore(round, { left: 12, right: 7 });
  assert.deepEqual([round.left.points, round.left.gifts, round.right.points, round.right.gifts, round.nuloVotes],
    [12, 12, 7, 7, 0]);
  restoreScore(round, { left: '3', right: 0, nulo: 2 });
  assert.deepEqual([round.left.points, round.nuloVotes], [3, 2]);
  assert.equal(JSON.stringify(round.left.current), machine);
});

test('a starting round applies identities and resets everything the last one left', () => {
  const { round } = running({ mode: 'live', sessionId: 's', roomId: 'r' });
  ingestGift(round, { id: 'a', units: 3, name: 'rosa' });
  startRound(round, {
    urns: { left: { label: 'Norte', color: '#112233', sequence: '7', imagePath: 'n.png' }, right: { label: '' } },
    startedAt: 5000,
  });
  assert.deepEqual([round.mode, round.sessionId, round.roomId, round.startedAt], ['live', 's', 'r', 5000]);
  const snap = snapshot(round, 5000);
  assert.deepEqual([snap.left.label, snap.left.color, snap.left.sequence, snap.left.imagePath],
    ['Norte', '#112233', '7', 'n.png']);
  assert.deepEqual([snap.right.label, snap.right.imagePath, snap.right.points, snap.right.phase, snap.right.queueLength],
    ['Vermelho', '', 0, 'idle', 0]);
  startRound(round, { roomId: '' });
  assert.equal(round.roomId, '');
});

// The stream that matters most: thousands of live deliveries with repeated ids and growing counts,
// bursts over full queues, both combo modes, refusals of every kind, random frames and a deadline.
test('seeded stream: every accepted unit is credited exactly once, to its box, by the deadline', () => {
  const rules = [
    rule({ names: ['rosa'], urna: 'right' }),
    rule({ names: ['rosa branca'], urna: 'left' }),
    rule({ names: ['leao'], urna: 'left', pointsPerUnit: 3, comboMode: 'individual' }),
    rule({ names: ['galaxia'], urna: 'right', pointsPerUnit: 2, comboMode: 'individual', animation: 'rapida' }),
    rule({ giftId: '999', names: ['dragao'], urna: 'left', pointsPerUnit: 5 }),
    rule({ names: ['pato'], urna: 'right', enabled: false }),
  ];
  const byName = new Map(rules.flatMap((r) => r.names.map((name) => [name, r])));
  for (const seed of [1, 7, 2024]) {
    const random = seededRandom(seed);
    const pick = (list) => list[Math.floor(random() * list.length)];
    const clock = fakeClock(1_000_000);
    const round = createRound({ clock, rules, durationMs: 120000 });
    startRound(round, { mode: 'live', sessionId: 's1', roomId: 'room' });
    const deadline = 1_000_000 + 120000;
    const kinds = ['rosa', 'rosa branca', 'leao', 'galaxia', 'dragao', 'pato', 'girafa'];
    const ids = Array.from({ length: 400 }, (_, i) => ({ id: `m${i}`, kind: pick(kinds), units: 0, largest: 0 }));
    const counted = new Map(); // id -> units the model says were counted
    const credited = { left: 0, right: 0 };
    const creditedById = new Map();
    let accepted = 0;
    let folded = 0;
    let settledAtDeadline = 0;
    let lastPoints = 0;

    while (clock() < deadline + 2000) {
      const burst = random() < 0.1 ? 40 : Math.floor(random() * 4);
      for (let i = 0; i < burst; i += 1) {
        const entry = pick(ids);
        const roll = random();
        if (roll < 0.6) entry.units += 1 + Math.floor(random() * (random() < 0.1 ? 60 : 3));
        const units = roll < 0.8 ? Math.max(1, entry.units) : 1 + Math.floor(random() * Math.max(1, entry.units));
        entry.largest = Math.max(entry.largest, units);
        const other = random() < 0.03;
        const event = {
          id: entry.id, units, name: entry.kind === 'dragao' ? 'Dragão' : entry.kind,
          giftId: entry.kind === 'dragao' ? 999 : null, viewer: '@v', test: false,
          sessionId: other ? 's0' : 's1', roomId: 'room', timestamp: clock() - Math.floor(random() * 20000),
        };
        const r = byName.get(entry.kind);
        let expected;
        if (round.status !== 'running') expected = 'round-closed';
        else if (other) expected = 'session-mismatch';
        else if (event.timestamp < round.startedAt - 15000) expected = 'late';
        else if (!r || !r.enabled) expected = 'unknown-gift';
        else if (units <= (counted.get(entry.id) ?? 0)) expected = 'duplicate';
        else expected = r;
        const result = ingestGift(round, event);
        if (typeof expected === 'string') {
          assert.deepEqual(result, { accepted: false, reason: expected });
          continue;
        }
        const delta = units - (counted.get(entry.id) ?? 0);
        counted.set(entry.id, units);
        assert.equal(result.accepted, true);
        assert.equal(result.urna, expected.urna);
        assert.equal(result.points, delta * expected.pointsPerUnit);
        assert.equal(result.votes, expected.comboMode === 'individual' ? Math.min(delta, 12) : 1);
        credited[result.urna] += result.points;
        creditedById.set(entry.id, (creditedById.get(entry.id) ?? 0) + result.points);
        accepted += 1;
        if (result.grouped) folded += 1;
        assert.ok(round.left.queue.length <= MAX_QUEUE_PER_URNA && round.right.queue.length <= MAX_QUEUE_PER_URNA);
      }
      clock.advance(random() < 0.02 ? 8000 + Math.floor(random() * 30000) : 1 + Math.floor(random() * 60));
      const pendingBefore = round.status === 'running'
        ? round.left.queue.length + round.right.queue.length + (round.left.current ? 1 : 0) : 0;
      tick(round);
      if (round.status === 'finished' && pendingBefore > 0) settledAtDeadline = pendingBefore;
      const total = round.left.points + round.right.points;
      assert.ok(total >= lastPoints, 'points never go back');
      assert.ok(round.left.points <= credited.left && round.right.points <= credited.right, 'never ahead of accepted');
      lastPoints = total;
    }

    assert.equal(round.status, 'finished');
    assert.ok(accepted > 500 && folded > 0 && settledAtDeadline > 0,
      `stream too thin: ${accepted} accepted, ${folded} folded, ${settledAtDeadline} settled`);
    assert.equal(round.left.points, credited.left, `seed ${seed} left`);
    assert.equal(round.right.points, credited.right, `seed ${seed} right`);
    const unitsBy = (side) => [...counted].reduce((sum, [id, units]) => {
      const r = byName.get(ids.find((e) => e.id === id).kind);
      return r.urna === side ? sum + units : sum;
    }, 0);
    assert.equal(round.left.gifts, unitsBy('left'));
    assert.equal(round.right.gifts, unitsBy('right'));
    for (const [id, points] of creditedById) {
      const entry = ids.find((e) => e.id === id);
      assert.ok(points <= entry.largest * byName.get(entry.kind).pointsPerUnit, `${id} over-credited`);
    }
    for (const side of ['left', 'right']) {
      assert.equal(round[side].current, null);
      assert.equal(round[side].queue.length, 0);
    }
  }
});
