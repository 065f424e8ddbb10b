// The vote counter: two ballot boxes, the round clock, the bounded vote queues, the keypad machine
// that types each vote before it counts, the gates that keep other modes, sessions, rooms and stale
// gifts out, and the dedupe memory. No timers: the owner ticks it once per frame with the clock.
//
// Accounting never depends on presentation: speed changes how long a vote takes to show, never what
// it counts, and at the deadline every accepted vote is credited at once. Nothing is dropped or
// counted twice: a full queue folds newcomers into its last vote and every vote has a credited flag.
/** @import { GiftRule, Side } from '../../types/config' */
/**
 * @import { BoxSnapshot, BoxState, EngineEvent, IngestResult, Leader, PaidVoteEvent, Round, RoundSnapshot,
 *   StartOptions, VoteRecord } from '../../types/round'
 */
import { DEFAULT_GIFT_RULES, describeValue, resolveGiftRule } from './giftRules.mjs';
import { animationSpeedFactor } from './voteAnimation.mjs';
import { applyUrnaIdentity } from './urnaIdentity.mjs';
import { assertPixSide } from './pixSides.mjs';
import { formatClock } from './formatClock.mjs';

export { formatClock };

export const DIGIT_MS = 280;
export const CONFIRMA_MS = 420;
export const FIM_MS = 900;
export const LATE_TOLERANCE_MS = 15000;
export const MAX_SEEN_GIFTS = 5000;
export const MAX_QUEUE_PER_URNA = 12;
export const MAX_PHASES_PER_TICK = 32;
export const DEFAULT_ROUND_MS = 420000;

const BOX_DEFAULTS = Object.freeze({
  left: Object.freeze({ label: 'Azul', sequence: '22', hue: 'blue' }),
  right: Object.freeze({ label: 'Vermelho', sequence: '13', hue: 'red' }),
});

/**
 * @param {unknown} value
 * @returns {value is number}
 */
const isPositiveInteger = (value) => Number.isInteger(value) && value > 0;

/** @param {unknown} value */
function jsonOf(value) {
  try {
    return JSON.stringify(value) ?? describeValue(value);
  } catch {
    return describeValue(value);
  }
}

// Numbers as given; numeric texts as their number; anything else is not a number.
/** @param {unknown} value */
function readNumber(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

/**
 * @param {Side} side
 * @returns {BoxState}
 */
function createBox(side) {
  const defaults = BOX_DEFAULTS[side];
  return {
    id: side,
    label: defaults.label,
    sequence: defaults.sequence,
    hue: defaults.hue,
    points: 0,
    gifts: 0,
    queue: [],
    phase: 'idle',
    current: null,
    digitIndex: 0,
    phaseEndsAt: 0,
    lcd: '',
    banner: '',
  };
}

/**
 * @param {unknown} value
 * @returns {asserts value is number}
 */
function assertDuration(value) {
  if (!isPositiveInteger(value)) {
    throw new Error(`duração esperada inteiro > 0 ms; recebido ${describeValue(value)}`);
  }
}

/**
 * @param {{ durationMs?: number, clock?: () => number, rules?: readonly GiftRule[] }} [options]
 * @returns {Round}
 */
export function createRound(options) {
  const { durationMs = DEFAULT_ROUND_MS, clock = Date.now, rules = DEFAULT_GIFT_RULES } = options ?? {};
  assertDuration(durationMs);
  if (typeof clock !== 'function') {
    throw new Error(`relógio esperado como função; recebido ${describeValue(clock)}`);
  }
  return {
    durationMs,
    clock,
    rules,
    status: 'idle',
    startedAt: 0,
    mode: 'test',
    sessionId: '',
    roomId: '',
    seen: new Map(),
    nuloVotes: 0,
    left: createBox('left'),
    right: createBox('right'),
    nextDurationMs: 0,
  };
}

// --- dedupe memory -------------------------------------------------------------------------------
// `seen` is a Map, so it keeps insertion order and an update keeps an id's place. Evicting the
// oldest through the Map's own iterator would walk over the holes left by earlier deletions, so the
// insertion order is also kept in a fixed ring of ids beside it, which makes eviction constant-time.
/** @typedef {{ ids: string[], head: number, size: number }} SeenOrder */
/** @type {WeakMap<Round['seen'], SeenOrder>} */
const seenOrder = new WeakMap();
/** @type {Round['seen'] | null} */
let lastSeen = null;
/** @type {SeenOrder | null} */
let lastOrder = null;

/**
 * @param {Round['seen']} seen
 * @returns {SeenOrder}
 */
function orderOf(seen) {
  if (seen === lastSeen) return /** @type {SeenOrder} set with `lastSeen` */ (lastOrder);
  let order = seenOrder.get(seen);
  if (!order) {
    order = { ids: new Array(MAX_SEEN_GIFTS), head: 0, size: 0 };
    for (const id of seen.keys()) pushOrder(seen, order, id);
    seenOrder.set(seen, order);
  }
  lastSeen = seen;
  lastOrder = order;
  return order;
}

/**
 * @param {Round['seen']} seen
 * @param {SeenOrder} order
 * @param {string} id
 */
function pushOrder(seen, order, id) {
  if (order.size < MAX_SEEN_GIFTS) {
    order.ids[(order.head + order.size) % MAX_SEEN_GIFTS] = id;
    order.size += 1;
    return;
  }
  seen.delete(order.ids[order.head]);
  order.ids[order.head] = id;
  order.head = (order.head + 1) % MAX_SEEN_GIFTS;
}

// Records what was counted for an id; `known` says whether the id is already in the memory.
/**
 * @param {Round} round
 * @param {string} id
 * @param {number} count
 * @param {boolean} known
 */
function remember(round, id, count, known) {
  const seen = round.seen;
  if (known) {
    seen.set(id, count);
    return;
  }
  const order = orderOf(seen); // built from the memory as it was, before this id joins it
  seen.set(id, count);
  pushOrder(seen, order, id);
}

// --- keypad machine ------------------------------------------------------------------------------
/** @type {(base: number, speedFactor: number) => number} */
const scaled = (base, speedFactor) => Math.floor(base * speedFactor + 0.5);

/** @param {BoxState} box */
function resetMachine(box) {
  box.phase = 'idle';
  box.current = null;
  box.digitIndex = 0;
  box.phaseEndsAt = 0;
  box.lcd = '';
  box.banner = '';
}

/**
 * @param {BoxState} box
 * @param {number} at
 */
function kick(box, at) {
  if (box.phase !== 'idle' || box.queue.length === 0) return;
  const vote = /** @type {VoteRecord} the queue is not empty */ (box.queue.shift());
  box.current = vote;
  box.phase = 'digit';
  box.digitIndex = 0;
  box.lcd = box.sequence.slice(0, 1);
  box.banner = '';
  box.phaseEndsAt = at + scaled(DIGIT_MS, vote.speedFactor);
}

/**
 * @param {BoxState} box
 * @param {VoteRecord} vote
 */
function credit(box, vote) {
  if (vote.credited) return 0;
  vote.credited = true;
  box.points += vote.points;
  box.gifts += vote.units;
  return vote.points;
}

// One phase step, timed from the phase's own end so the schedule never drifts with frame timing.
/** @param {BoxState} box */
function step(box) {
  const at = box.phaseEndsAt;
  const vote = /** @type {VoteRecord} a box out of `idle` holds its vote */ (box.current);
  if (box.phase === 'digit') {
    box.digitIndex += 1;
    if (box.digitIndex < box.sequence.length) {
      box.lcd = box.sequence.slice(0, box.digitIndex + 1);
      box.phaseEndsAt = at + scaled(DIGIT_MS, vote.speedFactor);
    } else {
      box.phase = 'confirma';
      box.phaseEndsAt = at + scaled(CONFIRMA_MS, vote.speedFactor);
    }
  } else if (box.phase === 'confirma') {
    credit(box, vote);
    box.phase = 'fim';
    box.lcd = 'FIM';
    box.banner = `+${vote.points} PONTOS`;
    box.phaseEndsAt = at + FIM_MS;
  } else {
    resetMachine(box);
    kick(box, at);
  }
}

/**
 * @param {BoxState} box
 * @param {number} now
 */
function advance(box, now) {
  let steps = 0;
  while (box.phase !== 'idle' && now >= box.phaseEndsAt && steps < MAX_PHASES_PER_TICK) {
    step(box);
    steps += 1;
  }
}

// At the deadline every pending vote is credited at once, so the score never depends on how far
// the animation got.
/** @param {BoxState} box */
function settle(box) {
  const current = box.current;
  const queue = box.queue;
  if (current === null && queue.length === 0) return;
  let settled = current === null ? 0 : credit(box, current);
  for (const vote of queue) settled += credit(box, vote);
  // A box already on the end screen of its credited vote, with nothing waiting, keeps its own
  // banner rather than a "+0 PONTOS" that would contradict what it just showed.
  const alreadyShown = queue.length === 0 && settled === 0;
  box.current = null;
  box.queue = [];
  box.phaseEndsAt = 0;
  if (alreadyShown) return;
  box.phase = 'fim';
  box.lcd = 'FIM';
  box.banner = `+${settled} PONTOS`;
}

// --- operations ----------------------------------------------------------------------------------
/**
 * @param {Round} round
 * @param {StartOptions} [options]
 */
export function startRound(round, options) {
  const { mode, sessionId, roomId, urns, startedAt, durationMs } = options ?? {};
  applyUrnaIdentity(round, urns, { force: true });
  if (isPositiveInteger(durationMs)) {
    round.durationMs = durationMs;
    round.nextDurationMs = 0;
  } else if (isPositiveInteger(round.nextDurationMs)) {
    round.durationMs = round.nextDurationMs;
    round.nextDurationMs = 0;
  }
  if (typeof mode === 'string' && mode !== '') round.mode = mode;
  if (typeof sessionId === 'string' && sessionId !== round.sessionId) {
    round.sessionId = sessionId;
    round.seen = new Map();
  }
  if (typeof roomId === 'string') round.roomId = roomId;
  round.status = 'running';
  round.startedAt = Number.isInteger(startedAt) ? startedAt : round.clock();
  round.nuloVotes = 0;
  for (const box of [round.left, round.right]) {
    box.points = 0;
    box.gifts = 0;
    box.queue = [];
    resetMachine(box);
  }
}

/**
 * @param {Round} round
 * @param {unknown} durationMs
 */
export function setRoundDuration(round, durationMs) {
  assertDuration(durationMs);
  round.nextDurationMs = durationMs;
  if (round.status !== 'running') round.durationMs = durationMs;
}

/**
 * @param {Round} round
 * @param {unknown} score `left`, `right` and optionally `nulo`, counts or numeric texts
 */
export function restoreScore(round, score) {
  /** @type {{ left?: unknown, right?: unknown, nulo?: unknown }} */
  const source = score && typeof score === 'object' ? score : {};
  const left = readNumber(source.left);
  const right = readNumber(source.right);
  /** @param {number} value */
  const isCount = (value) => Number.isInteger(value) && value >= 0;
  if (!score || typeof score !== 'object' || !isCount(left) || !isCount(right)) {
    throw new Error(`placar esperado inteiros ≥ 0; recebido ${jsonOf(score)}`);
  }
  const nulo = source.nulo === undefined || source.nulo === null ? 0 : readNumber(source.nulo);
  if (!isCount(nulo)) throw new Error(`nulos esperados inteiro ≥ 0; recebido ${jsonOf(source.nulo)}`);
  round.left.points = left;
  round.left.gifts = left;
  round.right.points = right;
  round.right.gifts = right;
  round.nuloVotes = nulo;
}

/** @type {(reason: string) => IngestResult} */
const refused = (reason) => ({ accepted: false, reason });
/**
 * @param {unknown} value
 * @returns {value is string}
 */
const nonEmptyText = (value) => typeof value === 'string' && value !== '';

/**
 * @param {Round} round
 * @param {EngineEvent} event
 */
function gateReason(round, event) {
  const test = Boolean(event.test);
  if (test && round.mode !== 'test') return 'test-event-in-live-mode';
  if (!test && round.mode !== 'live') return 'live-event-in-test-mode';
  if (!test && nonEmptyText(event.sessionId) && event.sessionId !== round.sessionId) return 'session-mismatch';
  if (!test && nonEmptyText(event.roomId) && nonEmptyText(round.roomId) && event.roomId !== round.roomId) {
    return 'room-mismatch';
  }
  const stamp = event.timestamp;
  if (typeof stamp === 'number' && Number.isFinite(stamp) && stamp < round.startedAt - LATE_TOLERANCE_MS) {
    return 'late';
  }
  return null;
}

// Folding adds a newcomer to the last waiting vote: its units and points, and its name and viewer
// for the board. Never into the vote on screen, and nothing is dropped.
/**
 * @param {VoteRecord} last
 * @param {number} units
 * @param {number} points
 * @param {string} giftName
 * @param {string} viewer
 */
function foldInto(last, units, points, giftName, viewer) {
  last.units += units;
  last.points += points;
  last.grouped = true;
  last.merged += 1;
  last.giftName = giftName;
  last.viewer = viewer;
}

/** @param {BoxState} box */
const hasRoom = (box) => box.queue.length < MAX_QUEUE_PER_URNA;
/** @param {BoxState} box */
const lastWaiting = (box) => box.queue[box.queue.length - 1];

// Appends while the queue has room, else folds. Answers whether it folded.
/**
 * @param {BoxState} box
 * @param {VoteRecord} vote
 */
function enqueue(box, vote) {
  if (hasRoom(box)) {
    box.queue.push(vote);
    return false;
  }
  foldInto(lastWaiting(box), vote.units, vote.points, vote.giftName, vote.viewer);
  return true;
}

/** @param {EngineEvent} event */
const viewerOf = (event) => (nonEmptyText(event.viewer) ? event.viewer : '@anon');
/** @param {EngineEvent} event */
const giftNameOf = (event) => (typeof event.name === 'string' ? event.name : '');

/**
 * @param {EngineEvent} event
 * @param {GiftRule} rule
 * @param {number} units
 * @param {number} points
 * @param {boolean} grouped
 * @returns {VoteRecord}
 */
function giftVote(event, rule, units, points, grouped) {
  return {
    eventId: event.id,
    giftId: event.giftId ?? null,
    viewer: viewerOf(event),
    giftName: giftNameOf(event),
    test: Boolean(event.test),
    paid: false,
    animation: rule.animation,
    effect: rule.effect,
    sound: rule.sound,
    soundVolume: rule.soundVolume,
    speedFactor: animationSpeedFactor(rule.animation),
    units,
    points,
    grouped,
    merged: 0,
    credited: false,
  };
}

/**
 * @param {Round} round
 * @param {EngineEvent} event
 * @returns {IngestResult}
 */
export function ingestGift(round, event) {
  if (round.status !== 'running') return refused('round-closed');
  if (!event || typeof event !== 'object' || !nonEmptyText(event.id)) {
    throw new Error(`presente sem id; recebido ${jsonOf(event)}`);
  }
  const units = readNumber(event.units);
  if (!Number.isInteger(units) || units < 1) {
    throw new Error(`units esperado inteiro ≥ 1; recebido ${describeValue(event.units)}`);
  }
  const gate = gateReason(round, event);
  if (gate) return refused(gate);
  // The rule comes before the dedupe test: a repeated unknown gift stays unknown and leaves no trace.
  const rule = resolveGiftRule(event, round.rules);
  if (!rule) return refused('unknown-gift');
  const counted = round.seen.get(event.id);
  const delta = units - (counted ?? 0);
  if (delta <= 0) return refused('duplicate');
  remember(round, event.id, units, counted !== undefined);

  const perUnit = rule.pointsPerUnit;
  const box = rule.urna === 'left' ? round.left : round.right;
  const individual = rule.comboMode === 'individual';
  // A burst never makes more votes than a queue holds: the last one carries the excess.
  const votes = individual ? Math.min(delta, MAX_QUEUE_PER_URNA) : 1;
  let grouped = false;
  for (let i = 0; i < votes; i += 1) {
    let units = 1;
    if (!individual) units = delta;
    else if (i === votes - 1) units = 1 + delta - votes;
    const points = units * perUnit;
    if (hasRoom(box)) {
      box.queue.push(giftVote(event, rule, units, points, individual && units > 1));
    } else {
      // Full queue: fold straight into the last vote, without building a record to throw away.
      foldInto(lastWaiting(box), units, points, giftNameOf(event), viewerOf(event));
      grouped = true;
    }
  }
  // Only an idle box starts a vote now; a busy one picks it up when its end screen ends.
  if (box.phase === 'idle') kick(box, round.clock());
  return { accepted: true, urna: box.id, points: delta * perUnit, votes, grouped };
}

/**
 * @param {Round} round
 * @param {PaidVoteEvent} event
 * @returns {IngestResult}
 */
export function ingestPaidVote(round, event) {
  if (round.status !== 'running') return refused('round-closed');
  if (!event || typeof event !== 'object' || !nonEmptyText(event.id)) {
    throw new Error(`pagamento sem id; recebido ${jsonOf(event)}`);
  }
  const votes = readNumber(event.votes);
  if (!Number.isInteger(votes) || votes < 1) {
    throw new Error(`votes esperado inteiro ≥ 1; recebido ${describeValue(event.votes)}`);
  }
  const side = assertPixSide(event.urna);
  // A payment notification may be retried safely: any known id is a duplicate.
  if (round.seen.has(event.id)) return refused('duplicate');
  remember(round, event.id, votes, false);
  if (side === 'nulo') {
    round.nuloVotes += votes;
    return { accepted: true, urna: 'nulo', points: 0, votes: 1, grouped: false };
  }
  const box = round[side];
  const grouped = enqueue(box, {
    eventId: event.id,
    giftId: null,
    viewer: nonEmptyText(event.viewer) ? event.viewer : '@anon',
    giftName: 'crédito',
    test: false,
    paid: true,
    animation: 'completa',
    effect: 'brilho',
    speedFactor: 1,
    units: votes,
    points: votes,
    grouped: votes > 1,
    merged: 0,
    credited: false,
  });
  kick(box, round.clock());
  return { accepted: true, urna: side, points: votes, votes: 1, grouped };
}

/**
 * @param {Round} round
 * @param {number} [now]
 */
export function remainingMs(round, now = round.clock()) {
  if (round.status !== 'running') return 0;
  return Math.max(0, round.durationMs - (now - round.startedAt));
}

/**
 * @param {Round} round
 * @param {number} [now]
 */
export function tick(round, now = round.clock()) {
  if (round.status !== 'running') return;
  advance(round.left, now);
  advance(round.right, now);
  if (remainingMs(round, now) > 0) return;
  finishRound(round);
}

// Ends a running round as its deadline does: every pending vote is credited first. For an owner that
// learns of the end from elsewhere (the vote server closing its session).
/** @param {Round} round */
export function finishRound(round) {
  if (round.status !== 'running') return;
  settle(round.left);
  settle(round.right);
  round.status = 'finished';
}

// Points accepted but not yet credited on each box: the vote on screen and the queue.
/**
 * @param {Round} round
 * @returns {Record<Side, number>}
 */
export function pendingPoints(round) {
  /** @param {BoxState} box */
  const pending = (box) => {
    let points = box.current !== null && !box.current.credited ? box.current.points : 0;
    for (const vote of box.queue) points += vote.points;
    return points;
  };
  return { left: pending(round.left), right: pending(round.right) };
}

/** @type {(left: number, right: number) => Leader} */
const leader = (left, right) => {
  if (left === right) return 'tie';
  return left > right ? 'left' : 'right';
};

/**
 * @param {BoxState} box
 * @param {BoxState} other
 * @param {number} total
 * @returns {BoxSnapshot}
 */
function boxSnapshot(box, other, total) {
  return {
    id: box.id,
    label: box.label,
    sequence: box.sequence,
    hue: box.hue,
    color: box.color,
    imagePath: box.imagePath,
    points: box.points,
    gifts: box.gifts,
    lcd: box.lcd,
    banner: box.banner,
    phase: box.phase,
    queueLength: box.queue.length,
    current: box.current === null ? null : { ...box.current },
    share: total > 0 ? box.points / total : 0,
    ahead: box.points > other.points,
  };
}

/**
 * @param {Round} round
 * @param {number} [now]
 * @returns {RoundSnapshot}
 */
export function snapshot(round, now = round.clock()) {
  const { left, right } = round;
  const total = left.points + right.points;
  const remaining = remainingMs(round, now);
  return {
    status: round.status,
    remainingMs: remaining,
    clock: formatClock(remaining),
    winner: round.status === 'finished' ? leader(left.points, right.points) : null,
    ahead: total === 0 ? null : leader(left.points, right.points),
    total,
    diff: Math.abs(left.points - right.points),
    nulo: round.nuloVotes,
    left: boxSnapshot(left, right, total),
    right: boxSnapshot(right, left, total),
  };
}
