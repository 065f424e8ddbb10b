import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CHARGE_KEY, SUBMISSION_KEY, OUTCOME_KEPT_MS, SUBMISSION_KEPT_MS, WATCH_MARGIN_MS, loadCharge, saveCharge,
  loadSubmission, saveSubmission, newIdempotencyKey, isIdempotencyKey, submissionKey, chargeOutcomeUnknown,
  readStatusAnswer, createChargeWatch,
} from '../../web/js/pixCharge.mjs';
import { fakeClock } from './engineSupport.mjs';

const MINUTE = 60000;

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => { items.set(key, String(value)); },
    removeItem: (key) => { items.delete(key); },
  };
}

const charge = (fields = {}) => ({
  id: 'pay_1', urna: 'right', votes: 5, amountCents: 500, sessionId: 's1',
  pix: { image: 'iVBOR', payload: '000201abc' }, idempotencyKey: 'k-1', createdAt: 0, endsAt: 7 * MINUTE,
  state: 'pending', refund: null, finishedAt: null, ...fields,
});

// Timers the test runs one at a time: each run settles every promise it started before the next check.
function manualTimers(clock) {
  const timers = [];
  return {
    schedule(run, ms) {
      const timer = { at: clock() + ms, ms, run, live: true };
      timers.push(timer);
      return () => { timer.live = false; };
    },
    live: () => timers.filter((t) => t.live),
    // runs the earliest timer, moving the clock to it; answers its wait, or null when none is left
    async next() {
      const [timer] = timers.filter((t) => t.live).sort((a, b) => a.at - b.at);
      if (!timer) return null;
      timer.live = false;
      clock.set(timer.at);
      timer.run();
      await settle();
      return timer.ms;
    },
  };
}
const settle = () => new Promise((resolve) => setImmediate(resolve));

// The vote server's status route as the test sets it; `down` makes every request fail as with no server.
function statusServer(id = 'pay_1') {
  const server = { status: 'pending', refund: null, down: false, code: 200, calls: 0 };
  server.fetchImpl = async (url) => {
    server.calls += 1;
    assert.equal(url, `/api/votes/${id}`);
    if (server.down) throw new TypeError('Failed to fetch');
    const body = server.code === 200 ? { id, status: server.status, refund: server.refund } : { error: 'falhou' };
    return { status: server.code, ok: server.code === 200, json: async () => body };
  };
  return server;
}

function watchOf(server, { clock = fakeClock(0), stored = charge(), storage = memoryStorage() } = {}) {
  const timers = manualTimers(clock);
  const seen = [];
  saveCharge(storage, stored); // as the sheet does before it watches
  const watch = createChargeWatch({
    charge: stored, storage, fetchImpl: server.fetchImpl, now: clock, schedule: timers.schedule,
    onChange: (c, info) => seen.push({ state: c.state, refund: c.refund, ...info }),
  });
  return { watch, timers, seen, storage, clock };
}
const storedState = (storage) => JSON.parse(storage.getItem(CHARGE_KEY)).state;

test('the stored charge survives a reload until its outcome is old news; bad or refused storage loses nothing else', () => {
  const storage = memoryStorage();
  saveCharge(storage, charge());
  assert.deepEqual(loadCharge(storage, 5 * MINUTE), charge());
  assert.doesNotMatch(storage.getItem(CHARGE_KEY), /cpf/i);

  saveCharge(storage, charge({ state: 'confirmed', finishedAt: 10 * MINUTE }));
  assert.equal(loadCharge(storage, 10 * MINUTE + OUTCOME_KEPT_MS)?.state, 'confirmed');
  assert.equal(loadCharge(storage, 10 * MINUTE + OUTCOME_KEPT_MS + 1), null);
  assert.equal(storage.getItem(CHARGE_KEY), null, 'an old outcome is dropped');

  for (const text of ['{', '[]', '{"id":""}', 'null']) {
    assert.equal(loadCharge(memoryStorage({ [CHARGE_KEY]: text }), 0), null, text);
  }
  const refusing = { getItem() { throw new Error('negado'); }, setItem() { throw new Error('cheio'); }, removeItem() {} };
  assert.doesNotThrow(() => saveCharge(refusing, charge()));
  assert.equal(loadCharge(refusing, 0), null);
  assert.equal(loadCharge(null, 0), null);
});

test('a submission keeps its key for a retry of the same vote, for a while', () => {
  const storage = memoryStorage();
  const vote = { urna: 'left', reais: 10, voterName: 'Ana' };
  saveSubmission(storage, { idempotencyKey: 'key-1', ...vote, at: 0 });
  const pending = loadSubmission(storage, SUBMISSION_KEPT_MS);
  assert.deepEqual(pending, { idempotencyKey: 'key-1', ...vote, at: 0 });
  assert.equal(loadSubmission(storage, SUBMISSION_KEPT_MS + 1), null);
  assert.equal(storage.getItem(SUBMISSION_KEY), null);
  assert.equal(loadSubmission(memoryStorage({ [SUBMISSION_KEY]: '{"idempotencyKey":"a b","at":0}' }), 0), null);

  let made = 0;
  const makeKey = () => `new-${(made += 1)}`;
  const cases = [
    [vote, 'key-1'], [{ ...vote, urna: 'right' }, 'new-1'], [{ ...vote, reais: 11 }, 'new-2'],
    [{ ...vote, voterName: 'Bia' }, 'new-3'],
  ];
  for (const [sent, key] of cases) assert.equal(submissionKey(pending, sent, makeKey), key, JSON.stringify(sent));
  assert.equal(submissionKey(null, vote, makeKey), 'new-4');

  // only an answer that never came leaves the charge unknown; any refusal made none
  const outcomes = [[0, true], [408, true], [504, true], [400, false], [409, false], [429, false], [502, false]];
  for (const [status, unknown] of outcomes) assert.equal(chargeOutcomeUnknown({ ok: false, status }), unknown, String(status));
  assert.equal(chargeOutcomeUnknown({ ok: true, status: 200 }), false);
});

test('a fresh key per charge, from the browser crypto or its random bytes', () => {
  const uuid = newIdempotencyKey(globalThis.crypto);
  assert.match(uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.notEqual(newIdempotencyKey(globalThis.crypto), uuid);
  const hex = newIdempotencyKey({ getRandomValues: (bytes) => bytes.fill(171) });
  assert.equal(hex, 'ab'.repeat(16));
  for (const key of [uuid, hex]) assert.ok(isIdempotencyKey(key), key);
  assert.throws(() => newIdempotencyKey({}), /gerador aleatório/);
});

test('a status answer counts only when it is a success about this charge', () => {
  const ok = (data) => ({ ok: true, status: 200, data, error: '', failure: null });
  const cases = [
    [ok({ id: 'pay_1', status: 'confirmed' }), { state: 'confirmed', refund: null }],
    [ok({ id: 'pay_1', status: 'late', refund: 'failed' }), { state: 'late', refund: 'failed' }],
    [ok({ status: 'expired' }), { state: 'expired', refund: null }],
    [ok({ id: 'pay_1', status: 'pending' }), { state: 'pending', refund: null }],
    [ok({ id: 'pay_2', status: 'confirmed' }), null],
    [ok({ id: 'pay_1', status: 'paid' }), null],
    [ok({ id: 'pay_1', status: 'cancelled' }), null],
    [ok(null), null],
    [{ ok: false, status: 500, data: { status: 'confirmed' }, error: 'x', failure: 'http' }, null],
    [{ ok: false, status: 404, data: { error: 'Pagamento não encontrado.' }, error: 'x', failure: 'http' }, null],
    [{ ok: false, status: 0, data: null, error: 'sem conexão', failure: 'network' }, null],
  ];
  for (const [answer, read] of cases) assert.deepEqual(readStatusAnswer(answer, 'pay_1'), read, JSON.stringify(answer));
});

test('polling slows from 2 s to 15 s and goes on past the old three minutes until the payment comes', async () => {
  const server = statusServer();
  const { watch, timers, seen, storage, clock } = watchOf(server, { storage: memoryStorage() });
  await watch.start();
  const waits = [];
  while (clock() < 5 * MINUTE) waits.push(await timers.next());
  assert.deepEqual(waits.slice(0, 7), [2000, 3000, 4500, 6750, 10125, 15000, 15000]);
  assert.ok(waits.slice(5).every((ms) => ms === 15000));
  assert.equal(server.calls, waits.length + 1);
  assert.deepEqual(seen, [], 'nothing changed while pending');
  assert.equal(watch.watching, true);

  server.status = 'confirmed';
  await timers.next();
  assert.deepEqual(seen, [{ state: 'confirmed', refund: null, reachable: true, gaveUp: false }]);
  assert.equal(storedState(storage), 'confirmed');
  assert.equal(JSON.parse(storage.getItem(CHARGE_KEY)).finishedAt, clock());
  assert.equal(timers.live().length, 0, 'an outcome ends the polling');
  assert.equal(watch.watching, false);
});

test('an outage never reads as paid, and the watch resumes by itself when the server is back', async () => {
  const server = statusServer();
  const { watch, timers, seen, storage } = watchOf(server, { storage: memoryStorage() });
  server.down = true;
  await watch.start();
  for (let i = 0; i < 4; i += 1) await timers.next();
  server.down = false;
  server.code = 503;
  await timers.next();
  assert.deepEqual(seen, [{ state: 'pending', refund: null, reachable: false, gaveUp: false }]);
  assert.equal(storedState(storage), 'pending');
  assert.equal(timers.live().length, 1);

  server.code = 200;
  server.status = 'confirmed';
  await timers.next();
  assert.deepEqual(seen.at(-1), { state: 'confirmed', refund: null, reachable: true, gaveUp: false });
  assert.equal(storedState(storage), 'confirmed');
});

test('events: the own vote confirms at once, a payment event is asked about at once, others are ignored', async () => {
  const server = statusServer();
  const { watch, timers, seen, storage } = watchOf(server, { storage: memoryStorage() });
  await watch.start();
  const polls = server.calls;
  const ignored = [
    { type: 'vote', paymentId: 'pay_2' }, { type: 'payment', paymentId: 'pay_9', status: 'late' },
    { type: 'round', paymentId: 'pay_1' }, { type: 'vote' }, null,
  ];
  for (const event of ignored) assert.equal(watch.noteEvent(event), false, JSON.stringify(event));
  await settle();
  assert.equal(server.calls, polls);

  // the payment event tells nothing itself: the status comes from the server
  server.status = 'late';
  server.refund = 'pending';
  assert.equal(watch.noteEvent({ type: 'payment', paymentId: 'pay_1', status: 'late' }), true);
  await settle();
  assert.equal(server.calls, polls + 1);
  assert.deepEqual(seen, [{ state: 'late', refund: 'pending', reachable: true, gaveUp: false }]);
  assert.equal(timers.live().length, 0);

  // a late charge still hears of its refund, and a vote event never turns it into a confirmation
  server.refund = 'failed';
  watch.noteEvent({ type: 'payment', paymentId: 'pay_1', status: 'late' });
  await settle();
  watch.noteEvent({ type: 'vote', paymentId: 'pay_1' });
  assert.deepEqual(seen.map((s) => `${s.state}/${s.refund}`), ['late/pending', 'late/failed']);
  assert.equal(JSON.parse(storage.getItem(CHARGE_KEY)).refund, 'failed');

  const other = watchOf(statusServer(), { storage: memoryStorage() });
  await other.watch.start();
  assert.equal(other.watch.noteEvent({ type: 'vote', paymentId: 'pay_1', urna: 'right', votes: 5 }), true);
  assert.deepEqual(other.seen, [{ state: 'confirmed', refund: null, reachable: true, gaveUp: false }]);
  assert.equal(other.timers.live().length, 0);
  assert.equal(storedState(other.storage), 'confirmed');
});

test('a status answer that left before the vote event never takes the confirmation back', async () => {
  const server = statusServer();
  // the poll's answer, already written as pending, is held until the vote event has been heard
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const answer = server.fetchImpl;
  server.fetchImpl = async (url) => { const response = await answer(url); await held; return response; };
  const { watch, seen, storage } = watchOf(server, { storage: memoryStorage() });
  const polling = watch.start();
  await settle();
  assert.equal(server.calls, 1);
  assert.equal(watch.noteEvent({ type: 'vote', paymentId: 'pay_1' }), true);
  release();
  await polling;
  assert.deepEqual(seen.map((s) => s.state), ['confirmed']);
  assert.equal(storedState(storage), 'confirmed');
});

test('long after its session a charge the server still calls pending expires; with no server the page stops asking', async () => {
  const endsAt = 7 * MINUTE;
  const late = fakeClock(endsAt + WATCH_MARGIN_MS + 1);
  const pending = watchOf(statusServer(), { clock: late, storage: memoryStorage() });
  await pending.watch.start();
  assert.deepEqual(pending.seen, [{ state: 'expired', refund: null, reachable: true, gaveUp: false }]);
  assert.equal(pending.timers.live().length, 0);

  const server = statusServer();
  server.down = true;
  const away = watchOf(server, { clock: fakeClock(endsAt + WATCH_MARGIN_MS + 1) });
  await away.watch.start();
  assert.deepEqual(away.seen, [{ state: 'pending', refund: null, reachable: false, gaveUp: true }]);
  assert.equal(away.timers.live().length, 0);
  assert.equal(away.watch.watching, false);
  // the event stream coming back asks again
  server.down = false;
  server.status = 'confirmed';
  await away.watch.poke();
  assert.deepEqual(away.seen.at(-1), { state: 'confirmed', refund: null, reachable: true, gaveUp: false });
});

test('the session end follows the server: a longer session keeps the charge watched', async () => {
  const clock = fakeClock(0);
  const server = statusServer();
  const { watch, timers, seen, storage } = watchOf(server, { clock, storage: memoryStorage() });
  watch.noteRound({ round: { id: 'other' }, remainingMs: 1 }, 0);
  watch.noteRound({ round: null, remainingMs: 0 }, 0);
  assert.equal(watch.charge.endsAt, 7 * MINUTE);
  watch.noteRound({ round: { id: 's1' }, remainingMs: 60 * MINUTE }, 1000);
  assert.equal(watch.charge.endsAt, 60 * MINUTE + 1000);
  assert.equal(JSON.parse(storage.getItem(CHARGE_KEY)).endsAt, 60 * MINUTE + 1000);
  await watch.start();
  while (clock() < 7 * MINUTE + WATCH_MARGIN_MS + MINUTE) await timers.next();
  assert.deepEqual(seen, []);
  assert.equal(timers.live().length, 1);
});
