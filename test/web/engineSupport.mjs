// Shared by the engine suites: a settable clock, a seeded random stream and a Round's full state
// as comparable text (the dedupe memory included, in insertion order).
export function fakeClock(start = 0) {
  let now = start;
  const clock = () => now;
  clock.set = (value) => { now = value; };
  clock.advance = (delta) => { now += delta; return now; };
  return clock;
}

export { seededRandom } from './seededRandom.mjs';

export function roundState(round) {
  const { clock, rules, seen, ...rest } = round;
  return JSON.stringify({ ...rest, seen: [...seen] });
}

export const rule = (fields) => ({
  id: fields.names?.[0] ?? 'r',
  giftId: null,
  names: [],
  urna: 'right',
  pointsPerUnit: 1,
  enabled: true,
  comboMode: 'batch',
  animation: 'completa',
  effect: 'brilho',
  sound: 'default',
  soundVolume: 1,
  ...fields,
});
