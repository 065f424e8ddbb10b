// The event log of a live show: a bounded trail of sessions, connection changes, rounds, gifts and
// errors. Every text is cleaned on the way in, so no secret is stored, shown or exported; the log
// keeps the newest LOG_LIMIT entries in a ring, so a push costs the same however long the live runs.

import { sanitizeDiagnostic } from './liveProtocol.mjs';

export const LOG_LIMIT = 1000;
export const LOG_LEVELS = Object.freeze(['info', 'warn', 'error']);
export const LOG_KINDS = Object.freeze(['session', 'connection', 'round', 'gift', 'error', 'export']);
export const LOG_FIELDS = Object.freeze([
  'status', 'reason', 'points', 'units', 'viewer', 'giftId', 'eventId', 'urna', 'roomId',
]);

const SESSION_ID_CHARS = 40;
const EXTRA_CHARS = 60;

const isFiniteNumber = (value) => typeof value === 'number' && Number.isFinite(value);
const absent = (value) => value === undefined || value === null || value === '';

function storedEntry(raw, seq, clock) {
  const given = raw !== null && typeof raw === 'object' ? raw : {};
  const entry = {
    seq,
    at: isFiniteNumber(given.at) ? given.at : clock(),
    kind: LOG_KINDS.includes(given.kind) ? given.kind : 'session',
    level: LOG_LEVELS.includes(given.level) ? given.level : 'info',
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

export function createLiveLog(options) {
  const { limit = LOG_LIMIT, clock = Date.now } = options ?? {};
  if (!Number.isInteger(limit) || limit < 1) {
    throw new Error(`limite do registro esperado como inteiro maior que 0; recebido ${String(limit)}`);
  }
  if (typeof clock !== 'function') throw new Error('relógio do registro esperado como função');
  // A ring of `limit` slots: `start` is the oldest entry, `count` how many are held.
  const ring = new Array(limit);
  let start = 0;
  let count = 0;
  let seq = 0;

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
    const out = new Array(count);
    for (let i = 0; i < count; i += 1) out[i] = ring[(start + i) % limit];
    return out;
  };

  const clear = () => {
    ring.fill(undefined);
    start = 0;
    count = 0;
  };

  return { push, entries, size: () => count, clear };
}

const listOf = (entries) => (Array.isArray(entries) ? entries.filter((e) => e !== null && typeof e === 'object') : []);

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

const two = (n) => String(n).padStart(2, '0');

function localStamp(at) {
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return '????-??-?? ??:??:??';
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} `
    + `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

function isoStamp(now) {
  const date = new Date(now instanceof Date ? now.getTime() : now);
  return Number.isNaN(date.getTime()) ? new Date().toISOString() : date.toISOString();
}

const EXPORT_EXTRAS = LOG_FIELDS.filter((name) => name !== 'status');
const LEVEL_COLUMN = { info: 'INFO ', warn: 'WARN ', error: 'ERROR' };
const KIND_COLUMN = Object.fromEntries(LOG_KINDS.map((kind) => [kind, kind.padEnd(10, ' ')]));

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
export function exportLog(entries, options) {
  const { now = Date.now(), mode = 'all', level = 'all', sessionId = 'all' } = options ?? {};
  const list = listOf(entries);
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

const amount = (value) => {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
};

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
