// The event log of a live show: a bounded trail of sessions, connection changes, rounds, gifts and
// errors. Every text is cleaned on the way in, so no secret is stored, shown or exported; the log
// keeps the newest LOG_LIMIT entries in a ring, so a push costs the same however long the live runs.

/**
 * @import { LiveLog, LogEntry, LogExtras, LogFilters, LogKind, LogLevel, ScoreReconciliation }
 *   from '../../types/log'
 */
import { sanitizeDiagnostic } from './liveProtocol.mjs';
import { isOneOf } from './giftRules.mjs';

export const LOG_LIMIT = 1000;
/** @type {readonly LogLevel[]} */
export const LOG_LEVELS = Object.freeze(['info', 'warn', 'error']);
/** @type {readonly LogKind[]} */
export const LOG_KINDS = Object.freeze(['session', 'connection', 'round', 'gift', 'error', 'export']);
/** @type {readonly (keyof LogExtras)[]} */
export const LOG_FIELDS = Object.freeze([
  'status', 'reason', 'points', 'units', 'viewer', 'giftId', 'eventId', 'urna', 'roomId',
]);

const SESSION_ID_CHARS = 40;
const EXTRA_CHARS = 60;

/**
 * @param {unknown} value
 * @returns {value is number}
 */
const isFiniteNumber = (value) => typeof value === 'number' && Number.isFinite(value);
/** @param {unknown} value */
const absent = (value) => value === undefined || value === null || value === '';

/**
 * @param {unknown} raw what a page gave to store
 * @param {number} seq
 * @param {() => number} clock
 * @returns {LogEntry}
 */
function storedEntry(raw, seq, clock) {
  const given = raw !== null && typeof raw === 'object' ? /** @type {Record<string, unknown>} */ (raw) : {};
  /** @type {LogEntry} */
  const entry = {
    seq,
    at: isFiniteNumber(given.at) ? given.at : clock(),
    kind: isOneOf(LOG_KINDS, given.kind) ? given.kind : 'session',
    level: isOneOf(LOG_LEVELS, given.level) ? given.level : 'info',
    test: Boolean(given.test),
    sessionId: sanitizeDiagnostic(given.sessionId, SESSION_ID_CHARS),
    roundStartedAt: isFiniteNumber(given.roundStartedAt) ? given.roundStartedAt : null,
    message: sanitizeDiagnostic(given.message),
  };
  for (const name of LOG_FIELDS) {
    const value = given[name];
    if (absent(value)) continue;
    entry[name] = typeof value === 'number' ? value : sanitizeDiagnostic(value, EXTRA_CHARS);
  }
  return Object.freeze(entry);
}

/**
 * @param {{ limit?: number, clock?: () => number }} [options]
 * @returns {LiveLog}
 */
export function createLiveLog(options) {
  const { limit = LOG_LIMIT, clock = Date.now } = options ?? {};
  if (!Number.isInteger(limit) || limit < 1) {
    throw new Error(`limite do registro esperado como inteiro maior que 0; recebido ${String(limit)}`);
  }
  if (typeof clock !== 'function') throw new Error('relógio do registro esperado como função');
  // A ring of `limit` slots: `start` is the oldest entry, `count` how many are held.
  /** @type {(LogEntry | undefined)[]} */
  const ring = new Array(limit);
  let start = 0;
  let count = 0;
  let seq = 0;

  /** @param {unknown} raw */
  const push = (raw) => {
    seq += 1;
    const entry = storedEntry(raw, seq, clock);
    if (count < limit) {
      ring[(start + count) % limit] = entry;
      count += 1;
    } else {
      ring[start] = entry;
      start = (start + 1) % limit;
    }
    return entry;
  };

  const entries = () => {
    /** @type {LogEntry[]} */
    const out = new Array(count);
    for (let i = 0; i < count; i += 1) out[i] = /** @type {LogEntry} a held slot */ (ring[(start + i) % limit]);
    return out;
  };

  const clear = () => {
    ring.fill(undefined);
    start = 0;
    count = 0;
  };

  return { push, entries, size: () => count, clear };
}

/**
 * @param {unknown} entries
 * @returns {LogEntry[]}
 */
const listOf = (entries) => (Array.isArray(entries) ? entries.filter((e) => e !== null && typeof e === 'object') : []);

/**
 * @param {unknown} entries
 * @param {LogFilters} [filters]
 */
export function selectEntries(entries, filters) {
  const { mode, level = 'all', sessionId = 'all' } = filters ?? {};
  return listOf(entries).filter((entry) => {
    if (mode === 'live' && entry.test) return false;
    if (mode === 'test' && !entry.test) return false;
    if (level !== 'all' && level !== null && entry.level !== level) return false;
    if (sessionId !== 'all' && sessionId !== null && entry.sessionId !== sessionId) return false;
    return true;
  });
}

/** @param {unknown} entries */
export function sessionsOf(entries) {
  const list = listOf(entries);
  const seen = new Set();
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const id = list[i].sessionId;
    if (typeof id === 'string' && id !== '') seen.add(id);
  }
  return [...seen];
}

// --- Export text ---------------------------------------------------------------------------------

/** @param {number} n */
const two = (n) => String(n).padStart(2, '0');

/** @param {number} at */
function localStamp(at) {
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return '????-??-?? ??:??:??';
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} `
    + `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** @param {number | Date} now */
function isoStamp(now) {
  const date = new Date(now instanceof Date ? now.getTime() : now);
  return Number.isNaN(date.getTime()) ? new Date().toISOString() : date.toISOString();
}

const EXPORT_EXTRAS = LOG_FIELDS.filter((name) => name !== 'status');
/** @type {Record<string, string>} */
const LEVEL_COLUMN = { info: 'INFO ', warn: 'WARN ', error: 'ERROR' };
/** @type {Record<string, string>} */
const KIND_COLUMN = Object.fromEntries(LOG_KINDS.map((kind) => [kind, kind.padEnd(10, ' ')]));

/** @param {LogEntry} entry */
function exportLine(entry) {
  const level = LEVEL_COLUMN[entry.level] ?? String(entry.level ?? 'info').toUpperCase().padEnd(5, ' ');
  const kind = KIND_COLUMN[entry.kind] ?? String(entry.kind ?? 'session').padEnd(10, ' ');
  let line = `${localStamp(entry.at)} ${level} ${entry.test ? 'TESTE' : 'LIVE '} ${kind}`;
  if (typeof entry.sessionId === 'string' && entry.sessionId !== '') line += ` sessão=${entry.sessionId}`;
  if (!absent(entry.status)) line += ` ${entry.status}`;
  line += ` ${entry.message ?? ''}`;
  let extras = '';
  for (const name of EXPORT_EXTRAS) {
    const value = entry[name];
    if (absent(value)) continue;
    extras += `${extras === '' ? '' : ', '}${name}=${value}`;
  }
  return extras === '' ? line : `${line} (${extras})`;
}

// The text of an exported log file. Never fails, so an export during a live cannot disturb the round.
/**
 * @param {unknown} entries
 * @param {LogFilters & { now?: number | Date }} [options]
 */
export function exportLog(entries, options) {
  const { now = Date.now(), mode = 'all', level = 'all', sessionId = 'all' } = options ?? {};
  const list = listOf(entries);
  /** @param {unknown} value */
  const filter = (value) => sanitizeDiagnostic(value);
  const lines = [
    '# Zunivo — registro da live',
    `# exportado em ${isoStamp(now)}`,
    `# ${list.length} entradas · filtro modo=${filter(mode)} nível=${filter(level)} sessão=${filter(sessionId)}`,
  ];
  for (const entry of list) lines.push(exportLine(entry));
  return `${lines.join('\n')}\n`;
}

// --- Score reconciliation ------------------------------------------------------------------------

/** @param {unknown} value */
const amount = (value) => {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
};

/**
 * @param {unknown} entries
 * @param {{ mode?: string, total?: unknown, roundStartedAt?: number | null }} [options]
 * @returns {ScoreReconciliation}
 */
export function reconcileScore(entries, options) {
  const { mode = 'live', total = 0, roundStartedAt = null } = options ?? {};
  const wantTest = mode === 'test';
  const round = isFiniteNumber(roundStartedAt) && roundStartedAt !== 0 ? roundStartedAt : null;
  let points = 0;
  let units = 0;
  let gifts = 0;
  for (const entry of listOf(entries)) {
    if (entry.kind !== 'gift' || Boolean(entry.test) !== wantTest) continue;
    if (entry.status === 'ignored' || entry.status === 'duplicate') continue;
    if (round !== null && entry.roundStartedAt !== round) continue;
    points += amount(entry.points);
    units += amount(entry.units);
    gifts += 1;
  }
  const scoreboard = amount(total);
  return { points, units, total: scoreboard, matches: points === scoreboard, gifts };
}
