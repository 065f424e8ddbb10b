// Keys and stage buttons of test mode: four simulated gifts and the restart action.

/** @type {(name: string, units: number) => Readonly<{ name: string, units: number }>} */
const gift = (name, units) => Object.freeze({ name, units });

/** @type {Readonly<Record<string, Readonly<{ name: string, units: number }>>>} */
export const TEST_GIFTS = Object.freeze({
  1: gift('Rosa branca', 1),
  2: gift('Rosa', 1),
  3: gift('Rosa', 3),
  4: gift('Rosa branca', 3),
});

/** @type {Readonly<Record<string, Readonly<{ name: string, units: number }>>>} */
export const TEST_GIFT_BUTTONS = Object.freeze({
  white: TEST_GIFTS[1],
  rose: TEST_GIFTS[2],
  combo: TEST_GIFTS[3],
  'combo-white': TEST_GIFTS[4],
});

/**
 * @param {Partial<Pick<KeyboardEvent, 'key' | 'repeat' | 'metaKey' | 'ctrlKey' | 'altKey'>> | null | undefined} event
 * @returns {'restart' | { name: string, units: number } | null}
 */
export function testGiftAction(event) {
  if (!event || typeof event !== 'object') return null;
  // A held key must not repeat gifts, and system shortcuts stay the system's.
  if (event.repeat || event.metaKey || event.ctrlKey || event.altKey) return null;
  const key = typeof event.key === 'string' ? event.key.toLowerCase() : '';
  if (key === 'r') return 'restart';
  if (Object.hasOwn(TEST_GIFTS, key)) return { ...TEST_GIFTS[key] };
  return null;
}
