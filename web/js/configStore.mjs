// A window's configuration store: loads once, normalises every read and write, and adopts what the other
// window saved. The stored text is the shared state: the whole document is replaced and the last write wins.
/** @import { Config, Issue, LoadedConfig } from '../../types/config' */
/** @import { ConfigStoragePort } from '../../types/shell' */
import { defaultConfig, normalizeConfig, parseConfigText, serializeConfig } from './configSchema.mjs';

/** @param {unknown} port */
function describePort(port) {
  if (port === undefined) return 'undefined';
  if (port === null) return 'null';
  return `objeto com chaves [${Object.keys(Object(port)).join(', ')}]`;
}

// A native command fails with its plain error text; anything else with its message.
/** @param {any} failure anything thrown or rejected */
function causeText(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return String(failure);
}

/**
 * What a save completes with: the document kept (the new one, or on failure the current one) and the
 * values the normaliser replaced.
 * @typedef {{ ok: true, config: Config, issues: Issue[] }
 *   | { ok: false, config: Config, issues: Issue[], error: string }} SaveResult
 */

/** @typedef {ReturnType<typeof createConfigStore>} ConfigStore */

// Accepts the record { storage, clock } or, for brevity, the port itself.
/**
 * @param {{ storage?: ConfigStoragePort | null, clock?: () => number, read?: undefined }
 *   | (ConfigStoragePort & { storage?: undefined, clock?: undefined })} [options]
 */
export function createConfigStore(options = {}) {
  const isPort = options && typeof options.read === 'function';
  const storage = isPort ? options : options?.storage;
  const clock = (!isPort && options?.clock) || Date.now;
  if (!storage || typeof storage.read !== 'function' || typeof storage.write !== 'function') {
    throw new Error(`storage esperado com read() e write(); recebido ${describePort(storage)}`);
  }

  let current = defaultConfig();
  /** @type {string | null} */
  let lastText = null;
  let lastSavedAt = 0;
  let watching = false;
  /** @type {Set<(config: Config) => void>} */
  const subscribers = new Set();
  // Texts this store is writing right now: the shell may announce a save before the save itself completes.
  /** @type {string[]} */
  const inFlight = [];

  const where = () => {
    const text = typeof storage.describe === 'function' ? storage.describe() : storage.describe;
    return typeof text === 'string' && text !== '' ? text : 'a configuração';
  };

  const notify = () => {
    for (const listener of [...subscribers]) {
      try {
        listener(current);
      } catch (error) {
        globalThis.console?.error?.(error); // one broken subscriber must not silence the others
      }
    }
  };

  /** @param {unknown} text */
  const adopt = (text) => {
    const received = typeof text === 'string' ? text : null;
    if (received === lastText || (received !== null && inFlight.includes(received))) return;
    current = parseConfigText(received).config;
    lastText = received;
    notify();
  };

  const startWatching = () => {
    if (watching || typeof storage.watch !== 'function') return;
    watching = true;
    try {
      storage.watch(adopt);
    } catch {
      // a port that cannot watch leaves this window deaf to the other one, nothing worse
    }
  };

  /** @returns {Promise<LoadedConfig>} */
  const load = async () => {
    let text;
    try {
      text = await storage.read();
    } catch (failure) {
      return {
        config: current,
        issues: [{ field: 'storage', message: `falha ao ler a configuração: ${causeText(failure)}` }],
        recovered: true,
      };
    }
    const stored = text === undefined || text === null ? null : String(text);
    const result = parseConfigText(stored);
    current = result.config;
    lastText = stored;
    startWatching();
    notify();
    return result;
  };

  /**
   * @param {unknown} next a document as edited
   * @returns {Promise<SaveResult>}
   */
  const save = async (next) => {
    const { config, issues } = normalizeConfig(next);
    const text = serializeConfig(config);
    inFlight.push(text);
    try {
      await storage.write(text);
    } catch (failure) {
      return { ok: false, config: current, issues, error: `falha ao gravar ${where()}: ${causeText(failure)}` };
    } finally {
      inFlight.splice(inFlight.indexOf(text), 1);
    }
    current = config;
    lastText = text;
    lastSavedAt = clock();
    notify();
    return { ok: true, config, issues };
  };

  /** @returns {Promise<{ ok: true, config: Config } | { ok: false, error: string }>} */
  const reset = async () => {
    if (typeof storage.clear !== 'function') {
      return { ok: false, error: `storage sem clear(); recebido ${describePort(storage)}` };
    }
    try {
      await storage.clear();
    } catch (failure) {
      return { ok: false, error: `falha ao limpar a configuração: ${causeText(failure)}` };
    }
    current = defaultConfig();
    lastText = null;
    notify();
    return { ok: true, config: current };
  };

  return {
    load,
    save,
    restoreDefaults: () => save(defaultConfig()),
    reset,
    /** @param {(config: Config) => void} listener */
    subscribe: (listener) => {
      if (typeof listener !== 'function') return () => {};
      subscribers.add(listener);
      return () => {
        subscribers.delete(listener);
      };
    },
    get: () => current,
    get lastSavedAt() {
      return lastSavedAt;
    },
  };
}
