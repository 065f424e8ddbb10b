// Round engine figures: idle frame, busy frame, a burst between two frames, and the dedupe memory
// under a million distinct ids. Prints figures; passes or fails nothing.
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { performance } from 'node:perf_hooks';
import { createRound, startRound, ingestGift, tick, snapshot, MAX_SEEN_GIFTS } from '../web/js/round.mjs';
import { createRoundCycle } from '../web/js/roundCycle.mjs';
import { normalizeGiftRules } from '../web/js/giftRules.mjs';

import { loadavg } from 'node:os';

setFlagsFromString('--expose-gc');
const gc = runInNewContext('gc');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const us = (ms) => `${(ms * 1000).toFixed(2)} µs`;
const mib = (bytes) => `${(bytes / 1048576).toFixed(2)} MiB`;
const heap = () => {
  gc();
  gc();
  return process.memoryUsage().heapUsed;
};

const { rules } = normalizeGiftRules([
  { names: ['rosa branca'], urna: 'left', pointsPerUnit: 1 },
  { names: ['rosa'], urna: 'right', pointsPerUnit: 1 },
  { names: ['leao'], urna: 'left', pointsPerUnit: 3, comboMode: 'individual' },
  { names: ['galaxia'], urna: 'right', pointsPerUnit: 2, comboMode: 'individual', animation: 'rapida' },
]);

function stage() {
  let now = 1_700_000_000_000;
  const clock = () => now;
  const round = createRound({ clock, rules, durationMs: 3_600_000 * 24 * 365 });
  const cycle = createRoundCycle({ round, clock, schedule: () => () => {} });
  cycle.setLiveStatus({ state: 'connected', sessionId: 's1', roomId: 'room' });
  startRound(round, { mode: 'live', sessionId: 's1', roomId: 'room' });
  let signature = '';
  let repaints = 0;
  // One stage frame as the loop runs it: Round tick, cycle tick, snapshot, paint signature.
  const frame = () => {
    now += 16;
    tick(round, now);
    cycle.tick();
    const snap = snapshot(round, now);
    const next = JSON.stringify({ ...snap, remainingMs: 0 });
    if (next !== signature) {
      signature = next;
      repaints += 1;
    }
  };
  return { round, frame, clock, advance: (ms) => { now += ms; }, repaints: () => repaints };
}

let giftSerial = 0;
const liveGift = (name, units, now) => ({
  id: `g${giftSerial++}`, units, name, viewer: '@bench', test: false, sessionId: 's1', roomId: 'room', timestamp: now,
});

function timeFrames(frame, batches, perBatch, between = () => {}) {
  const perFrame = [];
  for (let b = 0; b < batches; b += 1) {
    between();
    const start = performance.now();
    for (let i = 0; i < perBatch; i += 1) frame();
    perFrame.push((performance.now() - start) / perBatch);
  }
  return perFrame;
}

console.log(`load average at start: ${loadavg().map((v) => v.toFixed(2)).join(' ')} (figures on a busy machine run high)`);

// Idle: a running round with nothing queued.
{
  const { frame } = stage();
  timeFrames(frame, 20, 1000); // warm-up
  const samples = timeFrames(frame, 200, 1000);
  console.log(`idle frame: median ${us(median(samples))} per frame (200 batches of 1000; target ≤ 25 µs)`);
}

// Busy: both boxes typing, queues kept full between short batches.
{
  const { round, frame, clock } = stage();
  const refill = () => {
    ingestGift(round, liveGift('leao', 13, clock()));
    ingestGift(round, liveGift('galaxia', 13, clock()));
  };
  timeFrames(frame, 50, 100, refill);
  let fullAtStart = 0;
  const samples = timeFrames(frame, 400, 100, () => {
    refill();
    if (round.left.queue.length === 12 && round.right.queue.length === 12) fullAtStart += 1;
  });
  console.log(`busy frame: median ${us(median(samples))} per frame (400 batches of 100, queues full at ${fullAtStart}/400 batch starts; target ≤ 60 µs)`);
}

// Burst: 10,000 distinct gifts between two frames, then one frame.
{
  const { round, frame, clock, advance } = stage();
  const names = ['rosa', 'rosa branca', 'leao', 'galaxia'];
  const totals = [];
  const cpuTotals = [];
  const cold = [];
  let largestQueue = 0;
  const heaps = [];
  for (let rep = 0; rep < 33; rep += 1) {
    frame();
    const gifts = Array.from({ length: 10000 }, (_, i) => liveGift(names[i % 4], 1 + (i % 5), clock()));
    const cpuStart = process.cpuUsage();
    const start = performance.now();
    for (const gift of gifts) ingestGift(round, gift);
    frame();
    totals.push(performance.now() - start);
    const cpu = process.cpuUsage(cpuStart);
    cpuTotals.push((cpu.user + cpu.system) / 1000);
    if (rep === 2) { // first bursts run before the code is optimised
      cold.push(...totals.splice(0));
      cpuTotals.splice(0);
    }
    largestQueue = Math.max(largestQueue, round.left.queue.length, round.right.queue.length);
    advance(2000);
    if (rep === 7 || rep === 32) heaps.push(heap());
  }
  console.log(`burst of 10,000 gifts + one frame: median ${(median(totals)).toFixed(2)} ms, best ${Math.min(...totals).toFixed(2)} ms, `
    + `worst ${Math.max(...totals).toFixed(2)} ms (30 bursts after 3 cold ones: ${cold.map((v) => v.toFixed(1)).join(', ')} ms; target ≤ 10 ms)`);
  // Processor time of the process over the same spans: wall time on a shared machine also counts
  // the time other processes held the cores.
  console.log(`  processor time per burst: median ${median(cpuTotals).toFixed(2)} ms, best ${Math.min(...cpuTotals).toFixed(2)} ms`);
  console.log(`  largest waiting queue ${largestQueue} (limit 12); heap after burst 8: ${mib(heaps[0])}, after burst 33: ${mib(heaps[1])}; dedupe ids ${round.seen.size}`);
}

// Dedupe: a million distinct ids through one session.
{
  const { round, clock } = stage();
  const chunk = 250000;
  const lines = [];
  const baseHeap = heap();
  for (let part = 1; part <= 4; part += 1) {
    const start = performance.now();
    for (let i = 0; i < chunk; i += 1) ingestGift(round, liveGift('rosa', 1, clock()));
    const elapsed = performance.now() - start;
    lines.push(`${(part * chunk).toLocaleString('en')} ids: ${elapsed.toFixed(0)} ms for this quarter, `
      + `${round.seen.size} ids kept, heap ${mib(heap())}`);
  }
  console.log(`dedupe of 1,000,000 distinct ids (memory cap ${MAX_SEEN_GIFTS}; heap before ${mib(baseHeap)}):`);
  for (const line of lines) console.log(`  ${line}`);
}
