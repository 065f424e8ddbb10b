// Requests to the vote server: JSON in and out, and every failure told in Portuguese. The browser's own
// text ("Failed to fetch", a JSON parser's complaint) is kept only as a detail in parentheses.

export const REQUEST_TIMEOUT_MS = 15000;

const messageOf = (error) =>
  error && typeof error.message === 'string' && error.message ? error.message : String(error);

export function networkFailureText(error) {
  const detail = messageOf(error);
  if (error && (error.name === 'TimeoutError' || error.name === 'AbortError')) {
    return `o servidor não respondeu a tempo (${detail})`;
  }
  return `sem conexão com o servidor (${detail})`;
}

const defaultFetch = (...args) => globalThis.fetch(...args);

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
export async function requestJson(path, {
  method = 'GET', body, headers = {}, fetchImpl = defaultFetch, timeoutMs = REQUEST_TIMEOUT_MS,
} = {}) {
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
  } catch (error) {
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
