// Event log figures: a million pushes must stay at LOG_LIMIT entries at a flat cost per push, and
// exporting a full log must stay well under a frame's worth of time. Prints figures only.
import { LOG_LIMIT, createLiveLog, exportLog, reconcileScore } from '../web/js/liveLog.mjs';

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const giftEntry = (i) => ({
  at: 1_740_870_903_000 + i * 250,
  kind: 'gift',
  level: i % 7 === 0 ? 'warn' : 'info',
  test: i % 3 === 0,
  sessionId: `live-${i % 4}`,
  roundStartedAt: 1_740_870_000_000,
  message: i % 7 === 0 ? 'presente recusado: unknown-gift' : `presente aceito: +${i % 5} pts na urna right`,
  status: i % 7 === 0 ? 'ignored' : 'accepted',
  reason: i % 7 === 0 ? 'unknown-gift' : undefined,
  points: i % 7 === 0 ? 0 : i % 5,
  units: 1 + (i % 5),
  viewer: `viewer_${i % 997}`,
  giftId: String(5655 + (i % 20)),
  eventId: `g${i}`,
  urna: i % 2 ? 'left' : 'right',
  roomId: '7321456789012345678',
});

// Pushes, timed per block of 100,000, so a cost that grows with the count shows as a rising line.
const log = createLiveLog({ clock: () => 0 });
const BLOCK = 100_000;
const blocks = [];
let i = 0;
const heapBefore = process.memoryUsage().heapUsed;
for (let b = 0; b < 10; b += 1) {
  const start = performance.now();
  for (let n = 0; n < BLOCK; n += 1, i += 1) log.push(giftEntry(i));
  blocks.push(((performance.now() - start) * 1000) / BLOCK);
}
const heapAfter = process.memoryUsage().heapUsed;
console.log(`log push: ${i.toLocaleString('en')} pushes, ${log.size()} entries kept (limit ${LOG_LIMIT})`);
console.log(`  µs per push by block of 100k: ${blocks.map((v) => v.toFixed(2)).join(' ')}`);
console.log(`  median ${median(blocks).toFixed(2)} µs; last/first block ratio ${(blocks.at(-1) / blocks[0]).toFixed(2)}`);
console.log(`  heap after - before: ${((heapAfter - heapBefore) / 1024 / 1024).toFixed(1)} MiB (garbage included)`);

// A secret in every message takes the slow path of the cleaning.
const secretLog = createLiveLog({ clock: () => 0 });
const secretStart = performance.now();
for (let n = 0; n < 100_000; n += 1) secretLog.push({ ...giftEntry(n), message: `falhou cookie=abc${n}; token: x${n}` });
console.log(`log push with a secret in the message: ${((performance.now() - secretStart) / 100).toFixed(2)} µs per push`);

// Export of a full log.
const entries = log.entries();
const exportTimes = [];
let bytes = 0;
for (let run = 0; run < 60; run += 1) {
  const start = performance.now();
  const text = exportLog(entries, { now: 1_740_871_000_000 });
  exportTimes.push(performance.now() - start);
  bytes = Buffer.byteLength(text);
}
console.log(`exportLog of ${entries.length} entries: median ${median(exportTimes).toFixed(2)} ms, `
  + `min ${Math.min(...exportTimes).toFixed(2)} ms, max ${Math.max(...exportTimes).toFixed(2)} ms (${(bytes / 1024).toFixed(0)} KiB)`);

const reconcileTimes = [];
for (let run = 0; run < 60; run += 1) {
  const start = performance.now();
  reconcileScore(entries, { mode: 'live', total: 0, roundStartedAt: 1_740_870_000_000 });
  reconcileTimes.push(performance.now() - start);
}
console.log(`reconcileScore of ${entries.length} entries: median ${median(reconcileTimes).toFixed(3)} ms`);

// Cleaning one long agent line, including hostile runs after a secret word.
const { sanitizeDiagnostic } = await import('../web/js/liveProtocol.mjs');
for (const [name, text] of [
  ['200k plain characters', 'x'.repeat(200_000)],
  ['200k characters with secrets', 'falhou token=abc sessionid: "x y" '.repeat(6_000)],
  ['token then 200k backslashes', `token ${'\\'.repeat(200_000)}`],
  ['token then 200k blanks', `token${' '.repeat(200_000)}x`],
]) {
  const times = [];
  for (let run = 0; run < 9; run += 1) {
    const start = performance.now();
    sanitizeDiagnostic(text);
    times.push(performance.now() - start);
  }
  console.log(`sanitizeDiagnostic of ${name}: median ${median(times).toFixed(2)} ms`);
}
