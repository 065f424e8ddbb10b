// Sorts what the connection library throws into the few situations the operator can act on.
// The library's error classes are told apart by name, so a simulated or injected connection can throw
// its own classes of the same names.

const NETWORK_CODES = new Set([
  'ENOTFOUND', 'EAI_AGAIN', 'ECONNREFUSED', 'ECONNRESET', 'ETIMEDOUT', 'ENETUNREACH', 'EHOSTUNREACH',
  'ENETDOWN', 'EPIPE', 'ECONNABORTED', 'ERR_SOCKET_CONNECTION_TIMEOUT', 'UND_ERR_CONNECT_TIMEOUT',
]);
const NETWORK_NAMES = new Set(['RequestError', 'TimeoutError', 'ReadError', 'ConnectTimeoutError']);
const UNKNOWN_ACCOUNT = /user[_ ]?not[_ ]?found|19881007|account (?:does not|doesn't) exist|InvalidUniqueId/i;

/** @param {any} error anything thrown */
const className = (error) => error?.constructor?.name ?? '';

// The error and everything it wraps: causes, the library's per-source failures, event wrappers.
/**
 * @param {any} error anything thrown
 * @param {number} [depth]
 * @returns {Generator<any>}
 */
function* chain(error, depth = 0) {
  if (error === null || error === undefined || depth > 6) return;
  yield error;
  if (typeof error !== 'object') return;
  yield* chain(error.exception, depth + 1);
  yield* chain(error.cause, depth + 1);
  const nested = error.config?.requestErrs ?? error.errors;
  if (Array.isArray(nested)) for (const inner of nested) yield* chain(inner, depth + 1);
}

/** @param {any} error anything thrown */
export function messageOf(error) {
  if (error === null || error === undefined) return 'erro sem mensagem';
  if (typeof error === 'string') return error;
  if (typeof error.message === 'string' && error.message.trim() !== '') return error.message;
  if (typeof error.info === 'string') return error.info;
  try {
    return String(error);
  } catch {
    return 'erro sem mensagem';
  }
}

// One of: offline, rate-limit, unknown-account, network, sign, other; with retryAfterMs for rate limits.
/**
 * @param {unknown} error
 * @returns {{ kind: 'offline' | 'unknown-account' | 'network' | 'room-lookup' | 'sign' | 'other' }
 *   | { kind: 'rate-limit', retryAfterMs: number }}
 */
export function classifyFailure(error) {
  const all = [...chain(error)];
  if (all.some((e) => className(e) === 'UserOfflineError')) return { kind: 'offline' };
  const limited = all.find((e) => className(e) === 'SignatureRateLimitError');
  if (limited) {
    const retry = Number(limited.retryAfter);
    return { kind: 'rate-limit', retryAfterMs: Number.isFinite(retry) && retry > 0 ? retry : 0 };
  }
  if (all.some((e) => className(e) === 'InvalidUniqueIdError' || UNKNOWN_ACCOUNT.test(messageOf(e)))) {
    return { kind: 'unknown-account' };
  }
  if (all.some((e) => NETWORK_CODES.has(e?.code) || NETWORK_NAMES.has(e?.name) || NETWORK_NAMES.has(className(e)))) {
    return { kind: 'network' };
  }
  if (all.some((e) => className(e) === 'InvalidResponseCompositeError')) return { kind: 'room-lookup' };
  if (all.some((e) => /^(SignAPIError|SignatureMissingTokensError|PremiumFeatureError|AuthenticatedWebSocketConnectionError)$/.test(className(e)))) {
    return { kind: 'sign' };
  }
  return { kind: 'other' };
}
