// The line protocol between the pages and the live agent: one compact JSON object per line.
// Commands are encoded (and checked) here so no window can push an arbitrary line at the agent;
// every line the agent prints is parsed here into an event, and anything unexpected becomes an
// error event instead of an exception. The agent process reads its commands with the same module.
/**
 * @import { AgentCommand, ErrorEvent, LiveState, ParsedAgentEvent, ParsedCommand, StateEvent,
 *   UncheckedLines } from '../../types/live'
 */

import { normalizeAccount } from './liveAccount.mjs';
import { isOneOf } from './giftRules.mjs';

/** @type {readonly LiveState[]} */
export const LIVE_STATES = Object.freeze([
  'disconnected', 'validating', 'waiting-live', 'connecting', 'connected', 'error',
]);
/** @type {readonly AgentCommand['type'][]} */
export const COMMAND_TYPES = Object.freeze(['connect', 'disconnect', 'ping', 'catalog']);
/** @type {readonly ParsedAgentEvent['type'][]} */
export const EVENT_TYPES = Object.freeze(['state', 'gift', 'catalog', 'error', 'log']);
export const MAX_LINE_CHARS = 8000;

const PROTOCOL_ERROR_ACTION = 'Reinicie o app e tente conectar de novo';
const QUOTE_LIMIT = 160;

const COMMAND_TYPE_MESSAGE = 'comando esperado com type em connect, disconnect, ping, catalog; recebido';
const EMPTY_ACCOUNT_MESSAGE = '@ obrigatório para conectar; recebido vazio. Informe o @ da live no painel';

// How a message shows a value it received: undefined, a text as its JSON string, anything else as
// compact JSON, or its plain text form when JSON has none for it. Never throws.
/** @param {unknown} value */
function describeValue(value) {
  if (value === undefined) return 'undefined';
  if (typeof value === 'number' && !Number.isFinite(value)) return String(value);
  try {
    const json = JSON.stringify(value);
    if (typeof json === 'string') return json;
  } catch { /* cycles, BigInt: fall back to the text form */ }
  return plainText(value);
}

// The text form of any value, even one whose own conversion throws.
/** @param {unknown} value */
function plainText(value) {
  try {
    return String(value);
  } catch {
    try {
      return Object.prototype.toString.call(value);
    } catch {
      return '';
    }
  }
}

// --- Diagnostic sanitising -----------------------------------------------------------------------

// The secret words, also at the end of a longer word ("design=", "msToken=", "x-api-key:").
const WORDS = String.raw`(?:sessionid|session_id|session_token|cookie|signature|sign|token|api[_-]?key)`;
// Blanks between a key and its value, also as written inside escaped JSON texts (\t, \\n, \u00a0).
// Escapes are counted up to three levels of quoting (seven backslashes): an unbounded count would make
// every place of a long run of backslashes a new search to its end.
const GAP = String.raw`(?:\s|\\{1,7}[tnrfb]|\\{1,7}u[0-9a-fA-F]{4})*`;

// The forms a secret takes, tried together at each place of the text, leftmost first, so a
// redacted value is never read again as the start of a longer one.
const SECRET_FORMS = [
  // A secret word as the key of a quoted value, JSON style or not ("token":"a b", token = "a b",
  // \"token\":\"a b\"): the whole quoted value goes, spaces, commas and escaped quotes included.
  String.raw`(?:\\{0,7}")?${WORDS}(?:\\{0,7}")?${GAP}[:=]${GAP}(?:"(?:[^"\\]|\\.)*"|\\{1,7}"[^"]*")`,
  // key=value and js_api_token=..., also with blanks written as escapes (token\t: abc); an escape
  // ends the value, so a value never runs on into the next (escaped) line and swallows its key.
  String.raw`${WORDS}${GAP}[:=]${GAP}(?:\\{0,7}")?(?:[^\s",;\\]|\\(?![tnrfbu"\\]))+`,
  String.raw`js_api_token=(?:[^\s;\\]|\\(?![tnrfbu"\\]))+`,
  // The three standard forms: key=value, js_api_token=..., and a JSON member sessionId or cookie.
  String.raw`${WORDS}\s*[:=]\s*"?[^\s",;]+`,
  String.raw`js_api_token=[^\s;]+`,
  String.raw`"?(?:sessionId|cookie)"?\s*:\s*"[^"]*"`,
  // A JSON member with a bare value ("token":12345, "X-Signature":12345).
  String.raw`(?:\\{0,7}")?${WORDS}\\{0,7}"${GAP}:${GAP}[^\s",;}\]\\]+`,
];
const SECRETS = new RegExp(SECRET_FORMS.join('|'), 'gi');
const SECRET_HINT = /cookie|token|sign|session|api[_-]?key/i;

/** @param {string} match */
const redact = (match) => `${match.split(/[:=]/, 1)[0].trim()}=[redigido]`;

// In a cookie header ("Cookie: a=1; b=2") every pair is a cookie: once the first is redacted, the
// pairs chained to it by ";" are redacted too.
const COOKIE_PAIRS = /(cookie[^=\s]*=\[redigido\])((?:;[^\S\r\n]*[^\s;=]+=[^\s;]*)+)/gi;
/** @type {(match: string, head: string, pairs: string) => string} */
const redactPairs = (match, head, pairs) => head + pairs.replace(/=[^\s;]*/g, '=[redigido]');

// A text needs work when it may hold a secret (SECRET_HINT) or has blanks that folding would change:
// any blank but a plain space, two spaces in a row, or one at either end. Most texts need none, and one
// search for all of that is far cheaper than rewriting the text.
const NEEDS_CLEANING = /cookie|token|sign|session|api[_-]?key|[^\S ]|  |^ | $/i;

// Free text from the agent (or about it) before it reaches a status, the log or an export.
/**
 * @param {unknown} text
 * @param {number} [maxLength]
 * @returns {string}
 */
export function sanitizeDiagnostic(text, maxLength = MAX_LINE_CHARS) {
  let out = typeof text === 'string' ? text : text === undefined || text === null ? '' : plainText(text);
  if (NEEDS_CLEANING.test(out)) {
    // Every form needs one of these words, so most texts skip the search.
    if (SECRET_HINT.test(out)) out = out.replace(SECRETS, redact).replace(COOKIE_PAIRS, redactPairs);
    out = out.replace(/\s+/g, ' ').trim();
  }
  const limit = typeof maxLength === 'number' && maxLength >= 0 ? maxLength : MAX_LINE_CHARS;
  return out.length > limit ? out.slice(0, limit) : out;
}

// --- Commands ------------------------------------------------------------------------------------

/**
 * @param {unknown} value
 * @returns {value is Record<string, unknown>}
 */
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * @param {unknown} command a record with `type` and, for connect, `account` as typed
 * @returns {string}
 */
export function encodeCommand(command) {
  if (!isRecord(command) || !isOneOf(COMMAND_TYPES, command.type)) {
    throw new Error(`${COMMAND_TYPE_MESSAGE} ${describeValue(command)}`);
  }
  if (command.type !== 'connect') return JSON.stringify({ type: command.type });
  const { handle, issues } = normalizeAccount(command.account);
  if (issues.length > 0) throw new Error(issues[0].message);
  if (handle === '') throw new Error(EMPTY_ACCOUNT_MESSAGE);
  return JSON.stringify({ type: 'connect', account: handle });
}

// --- Parsing -------------------------------------------------------------------------------------

/**
 * @param {string} code
 * @param {string} message
 * @returns {ErrorEvent}
 */
function protocolError(code, message) {
  return { type: 'error', code, message: sanitizeDiagnostic(message), action: PROTOCOL_ERROR_ACTION };
}

// The line as quoted in an error: secrets removed first, so a cut never leaves half a secret behind.
/** @param {string} line */
function shortenLine(line) {
  const clean = sanitizeDiagnostic(line, Infinity);
  return clean.length > QUOTE_LIMIT ? `${clean.slice(0, QUOTE_LIMIT)}…` : clean;
}

// Steps shared by events and commands: a non-blank text holding a JSON object whose type is known.
/**
 * @template {string} T
 * @param {unknown} line
 * @param {readonly T[]} types
 * @param {string} unknownCode
 * @param {string} unknownMessage
 * @returns {{ error: ErrorEvent, value?: undefined } | { error?: undefined, value: UncheckedLines<T> }}
 */
function readLine(line, types, unknownCode, unknownMessage) {
  if (typeof line !== 'string' || line.trim() === '') {
    const message = `linha esperada não vazia; recebido ${describeValue(line)}`;
    // A blank line holds no secret and is shown exactly; anything else is cleaned like all agent text.
    return {
      error: typeof line === 'string'
        ? { type: 'error', code: 'linha-vazia', message: message.slice(0, MAX_LINE_CHARS), action: PROTOCOL_ERROR_ACTION }
        : protocolError('linha-vazia', message),
    };
  }
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return { error: protocolError('json-invalido', `linha esperada como JSON; recebido ${shortenLine(line)}`) };
  }
  if (!isRecord(value) || !isOneOf(types, value.type)) {
    return { error: protocolError(unknownCode, `${unknownMessage} ${shortenLine(line)}`) };
  }
  return { value: /** @type {UncheckedLines<T>} */ (value) };
}

/** @type {(value: unknown, fallback?: string) => string} */
const textOr = (value, fallback = '') => (typeof value === 'string' ? value : fallback);
/** @param {unknown} value */
const integerOr0 = (value) => (Number.isInteger(value) ? value : 0);

/**
 * @param {Record<string, unknown>} raw
 * @returns {StateEvent | ErrorEvent}
 */
function stateEvent(raw) {
  if (!isOneOf(LIVE_STATES, raw.state)) {
    return protocolError(
      'estado-desconhecido',
      `estado esperado em ${LIVE_STATES.join(', ')}; recebido ${describeValue(raw.state)}`,
    );
  }
  return {
    type: 'state',
    state: raw.state,
    account: textOr(raw.account),
    message: typeof raw.message === 'string' ? sanitizeDiagnostic(raw.message) : '',
    attempt: integerOr0(raw.attempt),
    retryInMs: integerOr0(raw.retryInMs),
    sessionId: textOr(raw.sessionId),
    roomId: textOr(raw.roomId),
  };
}

// Error and log texts reach the status line, the Connection tab and the log, so they are cleaned
// here even though the agent should already have done it; every other member stays as sent.
/**
 * @template {Record<string, unknown>} T
 * @param {T} raw
 * @param {string[]} names
 * @returns {T}
 */
function cleanTexts(raw, names) {
  /** @type {Record<string, unknown>} */
  const out = { ...raw };
  for (const name of names) if (typeof out[name] === 'string') out[name] = sanitizeDiagnostic(out[name]);
  return /** @type {T} */ (out);
}

/**
 * @param {unknown} line
 * @returns {ParsedAgentEvent}
 */
export function parseAgentEvent(line) {
  const { error, value } = readLine(
    line, EVENT_TYPES, 'evento-desconhecido',
    'evento esperado com type em state, gift, catalog, error, log; recebido',
  );
  if (error) return error;
  if (value.type === 'state') return stateEvent(value);
  if (value.type === 'error') return cleanTexts(value, ['code', 'message', 'action']);
  if (value.type === 'log') return cleanTexts(value, ['message']);
  return value;
}

/**
 * @param {unknown} line
 * @returns {ParsedCommand}
 */
export function parseCommandLine(line) {
  const { error, value } = readLine(line, COMMAND_TYPES, 'comando-desconhecido', COMMAND_TYPE_MESSAGE);
  return error || value;
}
