// Requests to the vote server: JSON in and out, and every failure told in plain Portuguese. The browser's
// own text ("Failed to fetch", a JSON parser's complaint) and the server's field names are kept apart as
// a detail.

export const REQUEST_TIMEOUT_MS = 15000;

/** @param {any} error anything thrown */
const messageOf = (error) =>
  error && typeof error.message === 'string' && error.message ? error.message : String(error);

/**
 * A failure to reach the server, in plain words; the engine's own text only as the detail.
 * @param {any} error anything thrown
 */
export function networkFailure(error) {
  const detail = messageOf(error);
  if (error && (error.name === 'TimeoutError' || error.name === 'AbortError')) {
    return { error: 'O servidor demorou demais para responder. Tente de novo.', detail };
  }
  return { error: 'Sem conexão com o servidor. Confira a sua internet e tente de novo.', detail };
}

// The server's refusals of malformed input name the field it read ("voterName esperado …"): a person
// gets a plain sentence, and the server's words stay as the detail.
const FIELD_MESSAGE = /^[A-Za-z]+ esperad[oa]s? /;

/**
 * @param {number} status
 * @param {unknown} data
 */
export function httpFailure(status, data) {
  /** @type {{ error?: unknown }} */
  const body = data && typeof data === 'object' ? data : {};
  const said = typeof body.error === 'string' ? body.error.trim() : '';
  if (said !== '' && !FIELD_MESSAGE.test(said)) return { error: said, detail: '' };
  if (said !== '') return { error: 'O servidor não aceitou estes dados. Confira o que foi preenchido.', detail: said };
  if (status >= 500) return { error: 'O servidor está com problemas agora. Tente de novo em instantes.', detail: `HTTP ${status}` };
  return { error: 'O servidor recusou o pedido.', detail: `HTTP ${status}` };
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

// Completes with { ok, status, data, error, detail, failure }; never rejects. `error` is for people to
// read; `detail` is the technical reason behind it ('' when there is none). `failure` is 'network' when no
// answer came, 'json' when the answer was not JSON, 'http' when it was not a success, else null.
/**
 * An answer of the vote server. `data` is its JSON body as sent: each page checks the members it relies on.
 * @typedef {{ ok: boolean, status: number, data: unknown, error: string, detail: string,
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
    return { ok: false, status: 0, data: null, ...networkFailure(error), failure: 'network' };
  }
  const status = response.status;
  let data;
  try {
    data = await response.json();
  } catch (/** @type {any} anything thrown */ error) {
    if (error && (error.name === 'TimeoutError' || error.name === 'AbortError')) {
      return { ok: false, status, data: null, ...networkFailure(error), failure: 'network' };
    }
    if (!response.ok) return { ok: false, status, data: null, ...httpFailure(status, null), failure: 'http' };
    return {
      ok: false, status, data: null, error: 'O servidor deu uma resposta que esta página não entende. Tente de novo.',
      detail: `HTTP ${status}, não é JSON`, failure: 'json',
    };
  }
  if (!response.ok) return { ok: false, status, data, ...httpFailure(status, data), failure: 'http' };
  return { ok: true, status, data, error: '', detail: '', failure: null };
}

/**
 * Follows the vote server's event stream. The browser reconnects by itself after a dropped connection
 * but gives up on an error answer (a proxy's while the server restarts): then the stream is opened
 * again here. `onOpen` runs on every (re)connection, when whatever was missed meanwhile can be asked for;
 * `onDown` when the connection is lost or cannot be made.
 * @param {(message: MessageEvent<string>) => void} onMessage
 * @param {() => void} [onOpen]
 * @param {{ url?: string, retryMs?: number, onDown?: () => void }} [options]
 */
export function watchEvents(onMessage, onOpen, { url = '/api/events', retryMs = 5000, onDown } = {}) {
  const open = () => {
    const stream = new EventSource(url);
    stream.addEventListener('message', onMessage);
    stream.addEventListener('open', () => onOpen?.());
    stream.addEventListener('error', () => {
      onDown?.();
      if (stream.readyState === EventSource.CLOSED) setTimeout(open, retryMs);
    });
  };
  open();
}
