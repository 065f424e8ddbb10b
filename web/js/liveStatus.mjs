// The page-side picture of the live connection: the status record, the reducer that folds agent
// events into it, the pill labels and the sentence shown in status lines and tooltips. Both windows
// use it: the panel through its live session, the stage through its live feed.

/** @import { LiveState, LiveStatus, ParsedAgentEvent } from '../../types/live' */
import { sanitizeDiagnostic } from './liveProtocol.mjs';

/** @type {Readonly<Record<LiveState, string>>} */
export const LIVE_LABELS = Object.freeze({
  disconnected: 'Sem live',
  validating: 'Conferindo @',
  'waiting-live': 'Aguardando live',
  connecting: 'Conectando',
  connected: 'Ao vivo',
  error: 'Erro na conexão',
});

/** @type {Readonly<Record<LiveState, string>>} */
export const LIVE_PILL_CLASS = Object.freeze({
  disconnected: 'off',
  validating: 'pending',
  'waiting-live': 'pending',
  connecting: 'pending',
  connected: 'on',
  error: 'error',
});

/**
 * @template {object} T
 * @param {T} record
 * @param {PropertyKey} key
 * @returns {key is keyof T}
 */
const hasOwn = (record, key) => Object.prototype.hasOwnProperty.call(record, key);

/** @returns {LiveStatus} */
export function initialLiveStatus() {
  return {
    state: 'disconnected',
    account: '',
    message: '',
    action: '',
    attempt: 0,
    retryInMs: 0,
    sessionId: '',
    roomId: '',
  };
}

/** @param {unknown} value */
const text = (value) => (typeof value === 'string' ? value : '');
/** @type {(value: unknown, previous: string) => string} */
const filled = (value, previous) => (typeof value === 'string' && value !== '' ? value : previous);
/** @param {unknown} value */
const integerOr0 = (value) => (Number.isInteger(value) ? value : 0);

// Messages and actions may come from events built outside the parser too; they are cleaned again so
// no secret reaches a status (cleaning twice changes nothing).
/**
 * @param {LiveStatus | null | undefined} status
 * @param {ParsedAgentEvent | null | undefined} event
 * @returns {LiveStatus}
 */
export function applyLiveEvent(status, event) {
  const current = status && typeof status === 'object' ? status : initialLiveStatus();
  if (!event || typeof event !== 'object') return current;
  if (event.type === 'error') {
    return {
      ...current,
      state: 'error',
      message: sanitizeDiagnostic(text(event.message)),
      action: sanitizeDiagnostic(text(event.action)),
      code: typeof event.code === 'string' && event.code !== '' ? sanitizeDiagnostic(event.code) : 'erro',
    };
  }
  if (event.type !== 'state') return current;
  const next = {
    ...current,
    state: event.state,
    account: filled(event.account, current.account),
    message: sanitizeDiagnostic(text(event.message)),
    action: '',
    attempt: integerOr0(event.attempt),
    retryInMs: integerOr0(event.retryInMs),
    sessionId: filled(event.sessionId, current.sessionId),
    roomId: filled(event.roomId, current.roomId),
  };
  // A new state ends the error it followed, so its code goes with it; otherwise a failed catalogue request
  // would read as failed through every later state.
  delete next.code;
  return next;
}

/** @param {LiveStatus | null | undefined} status */
export function describeLiveStatus(status) {
  const s = status && typeof status === 'object' ? status : initialLiveStatus();
  const parts = [hasOwn(LIVE_LABELS, s.state) ? LIVE_LABELS[s.state] : String(s.state)];
  if (text(s.account) !== '') parts.push(`@${s.account}`);
  if (s.state === 'waiting-live' && s.retryInMs) parts.push(`nova tentativa em ${Math.round(s.retryInMs / 1000)}s`);
  if (s.state === 'connecting' && s.attempt) parts.push(`tentativa ${s.attempt}`);
  if (text(s.message) !== '') parts.push(s.message);
  if (text(s.action) !== '') parts.push(`— ${s.action}`);
  return sanitizeDiagnostic(parts.join(' · '));
}

/** @param {unknown} value */
const blank = (value) => typeof value !== 'string' || value.trim() === '';

// The cause text of a failed native command (which fails with a plain text) or of any other failure.
/**
 * @param {any} error anything thrown or rejected
 * @returns {string}
 */
export function describeTransportError(error) {
  if (typeof error === 'string' && !blank(error)) return error.trim();
  if (error !== null && error !== undefined) {
    let message;
    let data;
    try {
      ({ message, data } = error);
    } catch { /* a member that throws counts as absent */ }
    if (!blank(message) && message !== 'undefined') return message;
    if (!blank(data)) return data;
    return `erro sem mensagem; recebido ${typeof error}`;
  }
  return 'erro sem mensagem; recebido vazio';
}
