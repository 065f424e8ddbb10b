import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRound, tick as tickRound, snapshot } from '../../web/js/round.mjs';
import { createRoundCycle, LIVE_NEXT_ROUND } from '../../web/js/roundCycle.mjs';
import { fakeClock } from './engineSupport.mjs';

// A scheduler the test drives: it records every scheduled action and runs the due ones on demand.
function manualScheduler(clock) {
  const tasks = [];
  const schedule = (delay, callback) => {
    const task = { at: clock() + delay, callback, cancelled: false };
    tasks.push(task);
    return () => { task.cancelled = true; };
  };
  schedule.tasks = tasks;
  schedule.runDue = () => {
    for (const task of tasks.filter((t) => !t.cancelled && !t.done && t.at <= clock())) {
      task.done = true;
      task.callback();
    }
  };
  schedule.live = () => tasks.filter((t) => !t.cancelled && !t.done).length;
  return schedule;
}

function setup(round = {}, settings = {}) {
  const clock = fakeClock(1000);
  const rnd = createRound({ clock, durationMs: 60000 });
  Object.assign(rnd, round);
  const schedule = manualScheduler(clock);
  const views = [];
  const cycle = createRoundCycle({ round: rnd, schedule, clock, onChange: (view) => views.push(view) });
  cycle.applySettings({ round: { durationMs: 60000, winnerExposureMs: 5000, ...settings } });
  // One stage frame: the Round first, then the cycle.
  const frame = (at) => {
    if (at !== undefined) clock.set(at);
    tickRound(rnd);
    schedule.runDue();
    return cycle.tick();
  };
  return { round: rnd, cycle, clock, schedule, views, frame };
}

const live = (state, extra = {}) => ({ state, sessionId: 'sess', roomId: 'room', ...extra });

test('a new cycle reads test mode, disconnected, nothing waiting', () => {
  const { cycle, round } = setup();
  assert.deepEqual(cycle.status(),
    { mode: 'test', liveState: 'disconnected', status: round.status, exposureEndsAt: 0, waiting: '' });
  assert.throws(() => createRoundCycle({ schedule: () => () => {} }), /rodada esperada/);
  assert.throws(() => createRoundCycle({ round }), /agendador esperado/);
});

test('test rounds start at once, with the identities and the old session kept', () => {
  const { cycle, round } = setup({ sessionId: 'old', roomId: 'r0' });
  const urns = { left: { label: 'Norte', color: '#000000', sequence: '9' } };
  cycle.applySettings({ round: {}, urns });
  assert.deepEqual(cycle.startNow(), { started: true });
  assert.deepEqual([round.status, round.mode, round.sessionId, round.roomId, round.left.label], ['running', 'test', 'old', 'r0', 'Norte']);
  cycle.setLiveStatus({ state: 'error' });
  assert.deepEqual(cycle.startNow(), { started: true });
  assert.equal(round.mode, 'test');
});

test('live rounds wait for the connection, by the automatic start or the operator', () => {
  const cases = [
    { autoStart: true, ask: false, steps: ['waiting-live', 'connected'], starts: 'connected' },
    { autoStart: false, ask: false, steps: ['validating', 'connecting', 'connected'], starts: null, waiting: 'início manual' },
    { autoStart: false, ask: true, steps: ['connecting', 'connected'], starts: 'connected' },
  ];
  for (const { autoStart, ask, steps, starts, waiting } of cases) {
    const { cycle, round } = setup({}, { autoStart });
    let started = null;
    for (const state of steps) {
      if (cycle.setLiveStatus(live(state))) started = state;
      if (ask && state === steps[0]) {
        assert.deepEqual(cycle.startNow(), { started: false, reason: 'waiting-live' });
        assert.equal(cycle.status().waiting, 'live não conectada');
      }
      if (state !== 'connected') assert.equal(cycle.status().waiting, 'live não conectada', state);
    }
    assert.equal(started, starts, JSON.stringify({ autoStart, ask }));
    if (starts) {
      assert.deepEqual([round.status, round.mode, round.sessionId, round.roomId], ['running', 'live', 'sess', 'room']);
    } else {
      assert.equal(cycle.status().waiting, waiting);
      assert.deepEqual(cycle.startNow(), { started: true });
      assert.equal(round.mode, 'live');
    }
  }
});

test('a finished round is exposed once, then restarts as its own mode when asked to', () => {
  const cases = [
    { autoRestart: false, lastMode: 'test', liveAfter: 'disconnected', restarts: null, waiting: '' },
    { autoRestart: true, lastMode: 'test', liveAfter: 'error', restarts: 'test' },
    { autoRestart: true, lastMode: 'test', liveAfter: 'connecting', restarts: null, waiting: 'live não conectada' },
    { autoRestart: true, lastMode: 'live', liveAfter: 'connected', restarts: 'live' },
    { autoRestart: true, lastMode: 'live', liveAfter: 'connecting', restarts: null, waiting: 'live não conectada' },
    { autoRestart: true, lastMode: 'live', liveAfter: 'error', restarts: null, waiting: '' },
    { autoRestart: false, lastMode: 'live', liveAfter: 'connected', restarts: null, waiting: 'início manual' },
  ];
  for (const { autoRestart, lastMode, liveAfter, restarts, waiting } of cases) {
    const label = JSON.stringify({ autoRestart, lastMode, liveAfter });
    const { cycle, round, clock, schedule, frame } = setup({}, { autoRestart });
    if (lastMode === 'live') cycle.setLiveStatus(live('connected'));
    else cycle.startNow();
    assert.equal(round.mode, lastMode, label);
    if (liveAfter !== (lastMode === 'live' ? 'connected' : 'disconnected')) cycle.setLiveStatus(live(liveAfter));
    const startedAt = round.startedAt;
    assert.equal(frame(startedAt + 60000), false, label);
    assert.equal(round.status, 'finished');
    assert.deepEqual([cycle.status().exposureEndsAt, cycle.status().waiting], [clock() + 5000, 'vencedor na tela'], label);
    for (let at = clock() + 16; at < startedAt + 60000 + 5000; at += 16) assert.equal(frame(at), false, label);
    assert.equal(schedule.tasks.length, 1, `${label}: one exposure scheduled`);
    frame(startedAt + 65000);
    assert.equal(cycle.status().exposureEndsAt, 0);
    if (restarts) {
      assert.deepEqual([round.status, round.mode], ['running', restarts], label);
    } else {
      assert.equal(round.status, 'finished', label);
      assert.equal(cycle.status().waiting, waiting, label);
    }
  }
});

test('a live restart waits for the live to come back', () => {
  const { cycle, round, frame } = setup({}, { autoRestart: true });
  cycle.setLiveStatus(live('connected'));
  cycle.setLiveStatus(live('disconnected'));
  assert.equal(round.status, 'running', 'a drop never stops a running round');
  assert.equal(cycle.status().mode, 'test');
  frame(round.startedAt + 60000);
  frame(round.startedAt + 65000);
  assert.equal(round.status, 'finished');
  for (const state of ['validating', 'waiting-live', 'connecting']) assert.equal(cycle.setLiveStatus(live(state, { sessionId: 'novo' })), false);
  assert.equal(cycle.setLiveStatus(live('connected', { sessionId: 'novo' })), true);
  assert.deepEqual([round.status, round.mode, round.sessionId], ['running', 'live', 'novo']);
});

test('starting during the exposure cancels it; a new length lands on the next round', () => {
  const { cycle, round, schedule, frame, clock } = setup();
  cycle.startNow();
  clock.set(31000);
  cycle.applySettings({ round: { durationMs: 120000 } });
  assert.equal(snapshot(round).remainingMs, 30000);
  frame(round.startedAt + 60000);
  assert.equal(schedule.live(), 1);
  assert.deepEqual(cycle.startNow(), { started: true });
  assert.equal(schedule.live(), 0);
  assert.deepEqual([cycle.status().exposureEndsAt, cycle.status().waiting, round.durationMs], [0, '', 120000]);
  assert.throws(() => cycle.applySettings({ round: { durationMs: -1, autoRestart: true } }), /duração esperada/);
  frame(round.startedAt + 120000);
  frame(round.startedAt + 125000);
  assert.equal(round.status, 'finished', 'the refused settings were not kept');
});

// Steps: "R" is the operator's start, "end" runs the round to its deadline, "exposed" past the winner's
// exposure; any other step is a live state.
function play(steps, settings) {
  const ctx = setup({}, settings);
  const { cycle, round, frame } = ctx;
  for (const step of steps) {
    if (step === 'R') cycle.startNow();
    else if (step === 'end') frame(round.startedAt + 60000);
    else if (step === 'exposed') frame(ctx.clock() + 5000);
    else cycle.setLiveStatus(live(step));
    frame();
  }
  return ctx;
}

test('step by step, a live round starts only when one is due, and a test round then gives way', () => {
  const cases = [
    // the armed automatic start takes over the running test round as soon as the live is connected
    { steps: ['R', 'validating', 'connecting'], want: ['running', 'test', ''] },
    { steps: ['R', 'validating', 'connecting', 'connected'], want: ['running', 'live', ''], replaced: true },
    // so does the operator's start asked while connecting, with the automatic start off
    { settings: { autoStart: false }, steps: ['R', 'connecting', 'R'], want: ['running', 'test', ''] },
    { settings: { autoStart: false }, steps: ['R', 'connecting', 'R', 'connected'], want: ['running', 'live', ''], replaced: true },
    // with nothing due the test round runs on and says how the live round starts
    { settings: { autoStart: false }, steps: ['R', 'connecting', 'connected'], want: ['running', 'test', LIVE_NEXT_ROUND] },
    { settings: { autoStart: false }, steps: ['R', 'connected', 'R'], want: ['running', 'live', ''], replaced: true },
    // the winner of a test round gives way too
    { steps: ['R', 'end'], want: ['finished', 'test', 'vencedor na tela'] },
    { steps: ['R', 'end', 'validating', 'connected'], want: ['running', 'live', ''], replaced: true },
    // a test round's automatic restart while a live is intended is a live restart: it waits for the connection
    { settings: { autoStart: false, autoRestart: true }, steps: ['R', 'connecting', 'end', 'exposed'],
      want: ['finished', 'test', 'live não conectada'] },
    { settings: { autoStart: false, autoRestart: true }, steps: ['R', 'connecting', 'end', 'exposed', 'connected'],
      want: ['running', 'live', ''], replaced: true },
    { settings: { autoStart: false, autoRestart: true }, steps: ['R', 'connecting', 'connected', 'end', 'exposed'],
      want: ['running', 'live', ''], replaced: true },
    // a running live round is never replaced by the armed start of a reconnection
    { steps: ['connected', 'error', 'validating', 'connected'], want: ['running', 'live', ''] },
    // a finished live round without automatic restart stays when the live drops and comes back; only a
    // return from a test-mode state arms the automatic start
    { steps: ['connected', 'end', 'exposed', 'connecting', 'connected'], want: ['finished', 'live', 'início manual'] },
    { steps: ['connected', 'end', 'connecting', 'connected', 'exposed'], want: ['finished', 'live', 'início manual'] },
    { steps: ['connected', 'end', 'exposed', 'error', 'validating', 'connected'], want: ['running', 'live', ''] },
  ];
  for (const { settings = {}, steps, want, replaced = false } of cases) {
    const label = JSON.stringify({ settings, steps });
    const { cycle, round, schedule } = play(steps, settings);
    assert.deepEqual([round.status, round.mode, cycle.status().waiting], want, label);
    if (want[1] === 'live') assert.deepEqual([round.sessionId, round.roomId], ['sess', 'room'], label);
    if (replaced) assert.equal(schedule.live(), 0, `${label}: no exposure left running`);
  }
});

test('entering live mode arms the first automatic start once', () => {
  const { cycle, round, frame } = setup();
  cycle.startNow();
  cycle.setLiveStatus(live('validating'));
  assert.equal(cycle.setLiveStatus(live('connected')), true, 'the armed start replaces the test round');
  assert.deepEqual([round.status, round.mode], ['running', 'live']);
  frame(round.startedAt + 60000);
  frame(round.startedAt + 65000);
  assert.deepEqual([round.status, cycle.status().waiting], ['finished', 'início manual'], 'consumed by the start');
});
