// Shared by the engine suites: a settable clock, a seeded random stream and a Round's full state
// as comparable text (the dedupe memory included, in insertion order).
export function fakeClock(start = 0) {
  let now = start;
  const clock = () => now;
  clock.set = (value) => { now = value; };
  clock.advance = (delta) => { now += delta; return now; };
  return clock;
}

// mulberry32: small, fast and good enough to drive a reproducible stream of cases.
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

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
