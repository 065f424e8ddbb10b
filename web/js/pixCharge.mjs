// A viewer's Pix charge outside the page: kept in the browser's storage until it reaches an outcome, and
// watched (the event stream first, polling as the fallback) so that a reload, a closed tab or a server
// outage never loses a payment. No DOM here: the sheet paints what this tells it.
import { requestJson } from './voteServer.mjs';

export const CHARGE_KEY = 'zunivo-pix-charge';
export const SUBMISSION_KEY = 'zunivo-pix-envio';
export const FINAL_STATES = /** @type {const} */ (['confirmed', 'late', 'refunded', 'expired']);
export const POLL_FIRST_MS = 2000;
export const POLL_MAX_MS = 15000;
// The server calls a charge expired 10 minutes after its session; the page waits a little longer.
export const WATCH_MARGIN_MS = 15 * 60000;
// When the page never learned when the charge's session ends.
export const UNKNOWN_SESSION_MS = 60 * 60000;
// A finished outcome is shown again after a reload for this long; after that the form comes back.
export const OUTCOME_KEPT_MS = 6 * 3600000;
// A submission whose answer never came is retried with the same key for this long.
export const SUBMISSION_KEPT_MS = 30 * 60000;

/**
 * A charge as the page keeps it. `state` is the last state learned from the server; `refund` its refund
 * state for late and refunded charges; `endsAt` (page clock) when its session ends, as last known.
 * @typedef {{ id: string, urna: string, votes: number, amountCents: number, sessionId: string,
 *   pix: { image: string, payload: string }, idempotencyKey: string, createdAt: number, endsAt: number,
 *   state: string, refund: string | null, finishedAt: number | null }} StoredCharge
 */
/**
 * A charge request whose answer has not come yet: a retry of it goes with the same key.
 * @typedef {{ idempotencyKey: string, urna: string, reais: number, voterName: string, at: number }} Submission
 */
/** @typedef {Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>} KeyValueStorage */

/** @param {string} state */
export const isFinalState = (state) => /** @type {readonly string[]} */ (FINAL_STATES).includes(state);

/** The page's local storage; null where the browser refuses it (the charge then lives in memory only). */
export function browserStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * @param {KeyValueStorage | null} storage
 * @param {string} key
 */
function readJson(storage, key) {
  try {
    const text = storage?.getItem(key);
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

/**
 * @param {KeyValueStorage | null} storage
 * @param {string} key
 * @param {unknown} value null removes it
 */
function writeJson(storage, key, value) {
  try {
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, JSON.stringify(value));
  } catch {
    // a full or refused storage: the page still watches the charge while it stays open
  }
}

/** @param {unknown} value */
const text = (value) => (typeof value === 'string' ? value : '');
/** @param {unknown} value */
const number = (value) => (Number.isFinite(value) ? /** @type {number} */ (value) : 0);

/**
 * The stored charge, or null when there is none, it is unreadable, or its outcome is old news.
 * @param {KeyValueStorage | null} storage
 * @param {number} now
 * @returns {StoredCharge | null}
 */
export function loadCharge(storage, now) {
  const raw = readJson(storage, CHARGE_KEY);
  if (!raw || typeof raw !== 'object' || text(raw.id) === '') return null;
  const finishedAt = Number.isFinite(raw.finishedAt) ? raw.finishedAt : null;
  if (finishedAt !== null && now - finishedAt > OUTCOME_KEPT_MS) {
    writeJson(storage, CHARGE_KEY, null);
    return null;
  }
  const pix = raw.pix && typeof raw.pix === 'object' ? raw.pix : {};
  return {
    id: raw.id,
    urna: text(raw.urna),
    votes: number(raw.votes),
    amountCents: number(raw.amountCents),
    sessionId: text(raw.sessionId),
    pix: { image: text(pix.image), payload: text(pix.payload) },
    idempotencyKey: text(raw.idempotencyKey),
    createdAt: number(raw.createdAt),
    endsAt: number(raw.endsAt),
    state: text(raw.state) || 'pending',
    refund: typeof raw.refund === 'string' ? raw.refund : null,
    finishedAt,
  };
}

/**
 * @param {KeyValueStorage | null} storage
 * @param {StoredCharge | null} charge
 */
export function saveCharge(storage, charge) {
  writeJson(storage, CHARGE_KEY, charge);
}

/**
 * @param {KeyValueStorage | null} storage
 * @param {number} now
 * @returns {Submission | null}
 */
export function loadSubmission(storage, now) {
  const raw = readJson(storage, SUBMISSION_KEY);
  if (!raw || typeof raw !== 'object' || !isIdempotencyKey(raw.idempotencyKey)) return null;
  if (!(now - number(raw.at) <= SUBMISSION_KEPT_MS)) {
    writeJson(storage, SUBMISSION_KEY, null);
    return null;
  }
  return {
    idempotencyKey: raw.idempotencyKey, urna: text(raw.urna), reais: number(raw.reais), voterName: text(raw.voterName),
    at: number(raw.at),
  };
}

/**
 * @param {KeyValueStorage | null} storage
 * @param {Submission | null} submission
 */
export function saveSubmission(storage, submission) {
  writeJson(storage, SUBMISSION_KEY, submission);
}

/** @param {unknown} key */
export const isIdempotencyKey = (key) => typeof key === 'string' && /^[A-Za-z0-9_-]{1,64}$/.test(key);

/**
 * A fresh key for one charge request.
 * @param {Partial<Pick<Crypto, 'randomUUID' | 'getRandomValues'>> | undefined} [random] the browser's crypto, or a test's
 */
export function newIdempotencyKey(random = globalThis.crypto) {
  if (typeof random?.randomUUID === 'function') return random.randomUUID();
  if (typeof random?.getRandomValues !== 'function') throw new Error('gerador aleatório do navegador indisponível');
  const bytes = random.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * The key for a submission: the pending one's when the viewer sends the same vote again (a retry), else a
 * new one.
 * @param {Submission | null} pending
 * @param {{ urna: string, reais: number, voterName: string }} vote
 * @param {() => string} makeKey
 */
export function submissionKey(pending, vote, makeKey) {
  const same = pending && pending.urna === vote.urna && pending.reais === vote.reais
    && pending.voterName === vote.voterName;
  return same ? pending.idempotencyKey : makeKey();
}

/**
 * Whether the answer to a charge request leaves it unknown whether a charge was made: then a retry must
 * go with the same key. A refusal made nothing, so the next try is a new submission.
 * @param {{ ok: boolean, status: number }} answer
 */
export const chargeOutcomeUnknown = (answer) => !answer.ok && [0, 408, 504].includes(answer.status);

/** @param {number} previous the last wait, 0 for the first */
export function nextPollDelay(previous) {
  if (!(previous > 0)) return POLL_FIRST_MS;
  return Math.min(POLL_MAX_MS, Math.round(previous * 1.5));
}

/**
 * What a status poll says, or null when it says nothing: an error, a missing or foreign answer never
 * reads as paid.
 * @param {import('./voteServer.mjs').JsonAnswer} answer
 * @param {string} id
 * @returns {{ state: string, refund: string | null } | null}
 */
export function readStatusAnswer(answer, id) {
  if (!answer.ok || !answer.data || typeof answer.data !== 'object') return null;
  /** @type {{ id?: unknown, status?: unknown, refund?: unknown }} */
  const data = answer.data;
  if (data.id !== undefined && String(data.id) !== id) return null;
  const state = data.status;
  if (state !== 'pending' && !isFinalState(/** @type {string} */ (state))) return null;
  return { state: /** @type {string} */ (state), refund: typeof data.refund === 'string' ? data.refund : null };
}

/**
 * When a session ends on the page's clock, from a round view of the server (its event or `/api/round`),
 * or null when the view holds no running session.
 * @param {unknown} view
 * @param {number} receivedAt
 * @returns {{ sessionId: string, endsAt: number } | null}
 */
export function sessionEnd(view, receivedAt) {
  if (!view || typeof view !== 'object') return null;
  /** @type {{ round?: { id?: unknown } | null, remainingMs?: unknown }} */
  const { round, remainingMs } = view;
  if (!round || typeof round !== 'object' || round.id === undefined || round.id === null) return null;
  return { sessionId: String(round.id), endsAt: receivedAt + Math.max(0, number(remainingMs)) };
}

/**
 * `reachable`: the last poll had an answer; `gaveUp`: the charge is long past its session and the server
 * could not be asked, so the page stopped asking until the stream comes back or the page is reloaded.
 * @typedef {{ reachable: boolean, gaveUp: boolean }} WatchInfo
 */

/**
 * Watches one stored charge until an outcome. Polls `GET /api/votes/{id}` with a growing wait, and at
 * once when an event concerns the charge or the event stream comes back. Every change is saved and told
 * to `onChange`.
 * @param {{
 *   charge: StoredCharge,
 *   storage: KeyValueStorage | null,
 *   fetchImpl: (url: string, init: RequestInit) => Promise<Response>,
 *   now: () => number,
 *   schedule: (run: () => void, ms: number) => (() => void),
 *   onChange: (charge: StoredCharge, info: WatchInfo) => void,
 * }} options
 */
export function createChargeWatch({ charge, storage, fetchImpl, now, schedule, onChange }) {
  let delay = 0;
  /** @type {(() => void) | null} */
  let cancelTimer = null;
  let polling = false;
  let again = false;
  let stopped = false;
  let gaveUp = false;
  let reachable = true;
  const path = `/api/votes/${encodeURIComponent(charge.id)}`;

  /**
   * @param {string} state
   * @param {string | null} refund
   */
  function update(state, refund) {
    const finished = isFinalState(state);
    if (charge.state === state && charge.refund === refund && finished === (charge.finishedAt !== null)) return false;
    charge.state = state;
    charge.refund = refund;
    if (finished && charge.finishedAt === null) charge.finishedAt = now();
    saveCharge(storage, charge);
    return true;
  }

  function tell() {
    if (!stopped) onChange(charge, { reachable, gaveUp });
  }

  function plan() {
    cancelTimer?.();
    cancelTimer = null;
    // A late payment's refund can still change; the page hears of it by the event stream only.
    if (stopped || gaveUp || isFinalState(charge.state)) return;
    delay = nextPollDelay(delay);
    cancelTimer = schedule(() => {
      cancelTimer = null;
      poll().catch(() => {});
    }, delay);
  }

  async function poll() {
    if (stopped) return;
    if (polling) {
      again = true; // one more right after the one on its way, which may have left before the news
      return;
    }
    polling = true;
    try {
      do {
        again = false;
        const answer = await requestJson(path, { fetchImpl });
        if (stopped) return;
        const read = readStatusAnswer(answer, charge.id);
        const wasReachable = reachable;
        reachable = read !== null;
        let changed = wasReachable !== reachable;
        // An answer that left before the vote event came back behind it: a charge with an outcome is never
        // waiting again, and showing its QR code once more would invite a second payment.
        const stale = read !== null && read.state === 'pending' && isFinalState(charge.state);
        if (read && !stale) changed = update(read.state, read.refund) || changed;
        if (!isFinalState(charge.state) && now() > charge.endsAt + WATCH_MARGIN_MS) {
          // Long past its session: the server would say expired; if it cannot be reached, the page stops
          // asking and says so, and a reload asks again.
          if (read) changed = update('expired', null) || changed;
          else {
            gaveUp = true;
            changed = true;
          }
        }
        if (changed) tell();
      } while (again && !stopped && !gaveUp && !isFinalState(charge.state));
    } finally {
      polling = false;
    }
    plan();
  }

  function poke() {
    if (stopped) return Promise.resolve();
    gaveUp = false;
    cancelTimer?.();
    cancelTimer = null;
    return poll();
  }

  return {
    get charge() { return charge; },
    get watching() { return !stopped && !gaveUp && !isFinalState(charge.state); },
    /** Asks the server now, e.g. after an event about this charge or when the event stream comes back. */
    poke,
    /**
     * An event of the stream: this charge's vote is its confirmation; a payment event about it is news to
     * ask for. Answers whether the event concerned the charge.
     * @param {{ type?: unknown, paymentId?: unknown } | null | undefined} event
     */
    noteEvent(event) {
      if (!event || event.paymentId === undefined || event.paymentId === null) return false;
      if (String(event.paymentId) !== charge.id) return false;
      if (event.type === 'vote') {
        // only a charge still waiting can be confirmed; a vote event never rewrites another outcome
        if (charge.state === 'pending' && update('confirmed', null)) tell();
        cancelTimer?.();
        cancelTimer = null;
        return true;
      }
      if (event.type === 'payment') {
        poke().catch(() => {});
        return true;
      }
      return false;
    },
    /**
     * A round view: when the charge's session ends, as the server now says.
     * @param {unknown} view
     * @param {number} receivedAt
     */
    noteRound(view, receivedAt) {
      const end = sessionEnd(view, receivedAt);
      if (end && end.sessionId === charge.sessionId && end.endsAt !== charge.endsAt) {
        charge.endsAt = end.endsAt;
        saveCharge(storage, charge);
      }
    },
    start() {
      return poll();
    },
    stop() {
      stopped = true;
      cancelTimer?.();
      cancelTimer = null;
    },
  };
}
