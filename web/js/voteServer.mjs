// Requests to the vote server: JSON in and out, and every failure told in Portuguese. The browser's own
// text ("Failed to fetch", a JSON parser's complaint) is kept only as a detail in parentheses.

export const REQUEST_TIMEOUT_MS = 15000;

/** @param {any} error anything thrown */
const messageOf = (error) =>
  error && typeof error.message === 'string' && error.message ? error.message : String(error);

/** @param {any} error anything thrown */
export function networkFailureText(error) {
  const detail = messageOf(error);
  if (error && (error.name === 'TimeoutError' || error.name === 'AbortError')) {
    return `o servidor não respondeu a tempo (${detail})`;
  }
  return `sem conexão com o servidor (${detail})`;
}

/** @type {typeof fetch} */
const defaultFetch = (...args) => globalThis.fetch(...args);

/** @param {number} ms */
function timeoutSignal(ms) {
  try {
    return typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function'
      ? AbortSignal.timeout(ms)
      : undefined;
  } catch {
    return undefined;
  }
}

// Completes with { ok, status, data, error, failure }; never rejects. `failure` is 'network' when no
// answer came, 'json' when the answer was not JSON, 'http' when it was not a success, else null.
/**
 * An answer of the vote server. `data` is its JSON body as sent: each page checks the members it relies on.
 * @typedef {{ ok: boolean, status: number, data: unknown, error: string,
 *   failure: 'network' | 'json' | 'http' | null }} JsonAnswer
 */

/**
 * @param {string} path
 * @param {{ method?: string, body?: unknown, headers?: Record<string, string>,
 *   fetchImpl?: (url: string, init: RequestInit) => Promise<Response>, timeoutMs?: number }} [options]
 * @returns {Promise<JsonAnswer>}
 */
export async function requestJson(path, {
  method = 'GET', body, headers = {}, fetchImpl = defaultFetch, timeoutMs = REQUEST_TIMEOUT_MS,
} = {}) {
  /** @type {RequestInit & { headers: Record<string, string> }} */
  const init = { method, headers: { accept: 'application/json', ...headers }, cache: 'no-store' };
  if (body !== undefined) {
    init.headers['content-type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const signal = timeoutSignal(timeoutMs);
  if (signal) init.signal = signal;

  let response;
  try {
    response = await fetchImpl(path, init);
  } catch (error) {
    return { ok: false, status: 0, data: null, error: networkFailureText(error), failure: 'network' };
  }
  const status = response.status;
  let data;
  try {
    data = await response.json();
  } catch (/** @type {any} anything thrown */ error) {
    if (error && (error.name === 'TimeoutError' || error.name === 'AbortError')) {
      return { ok: false, status, data: null, error: networkFailureText(error), failure: 'network' };
    }
    if (!response.ok) return { ok: false, status, data: null, error: `HTTP ${status}`, failure: 'http' };
    return {
      ok: false, status, data: null, error: `resposta do servidor não é JSON (HTTP ${status})`, failure: 'json',
    };
  }
  if (!response.ok) {
    const error = data && typeof data.error === 'string' && data.error !== '' ? data.error : `HTTP ${status}`;
    return { ok: false, status, data, error, failure: 'http' };
  }
  return { ok: true, status, data, error: '', failure: null };
}

/**
 * Follows the vote server's event stream. The browser reconnects by itself after a dropped connection
 * but gives up on an error answer (a proxy's while the server restarts): then the stream is opened
 * again here. `onOpen` runs on every (re)connection, when whatever was missed meanwhile can be asked for.
 * @param {(message: MessageEvent<string>) => void} onMessage
 * @param {() => void} [onOpen]
 * @param {{ url?: string, retryMs?: number }} [options]
 */
export function watchEvents(onMessage, onOpen, { url = '/api/events', retryMs = 5000 } = {}) {
  const open = () => {
    const stream = new EventSource(url);
    stream.addEventListener('message', onMessage);
    stream.addEventListener('open', () => onOpen?.());
    stream.addEventListener('error', () => {
      if (stream.readyState === EventSource.CLOSED) setTimeout(open, retryMs);
    });
  };
  open();
}
