// The log between the two windows: the stage publishes every entry it stores and answers snapshot
// requests; the panel keeps a mirror that asks for the whole trail and then follows new entries.
// Both ride on the shell bridge's emit and listen; without a bridge the publisher only stores.
/** @import { LiveLog } from '../../types/log' */
/** @import { ShellEvent, ShellIpc } from '../../types/shell' */

export const LOG_ENTRY_EVENT = 'log:entry';
export const LOG_REQUEST_EVENT = 'log:request';
export const LOG_SNAPSHOT_EVENT = 'log:snapshot';

/**
 * @param {unknown} value
 * @returns {value is Record<string, unknown>}
 */
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * @param {Partial<LiveLog> | null | undefined} log
 * @returns {asserts log is LiveLog}
 */
function requireLog(log) {
  const needed = /** @type {const} */ (['push', 'entries', 'clear']);
  if (!log || needed.some((name) => typeof log[name] !== 'function')) {
    throw new Error('registro esperado com push(), entries() e clear()');
  }
}

// Broadcasting is best effort: a window that cannot emit still keeps its own log.
/**
 * @param {ShellIpc['emit'] | undefined} emit
 * @param {string} event
 * @param {unknown} payload
 */
function send(emit, event, payload) {
  if (typeof emit !== 'function') return;
  try {
    Promise.resolve(emit(event, payload)).catch(() => {});
  } catch { /* the bridge refused at once; same as a failed broadcast */ }
}

// A listener whose registration completes later, and which can be removed before or after it does.
/**
 * @param {ShellIpc['listen'] | undefined} listen
 * @param {string} event
 * @param {(event: ShellEvent) => void} callback
 */
function registration(listen, event, callback) {
  let cancelled = false;
  /** @type {(() => unknown) | null} */
  let remove = null;
  if (typeof listen === 'function') {
    /** @type {Promise<(() => unknown) | void>} */
    let pending;
    try {
      pending = Promise.resolve(listen(event, callback));
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending
      .then((unlisten) => {
        if (typeof unlisten !== 'function') return;
        if (cancelled) unlisten();
        else remove = unlisten;
      })
      .catch(() => { /* the window simply hears nothing */ });
  }
  return () => {
    cancelled = true;
    const unlisten = remove;
    remove = null;
    if (unlisten) {
      try {
        unlisten();
      } catch { /* already gone */ }
    }
  };
}

// The page's error reporting (window.reportError) when there is one, else an error on its own turn.
/** @param {unknown} error */
function reportLater(error) {
  if (typeof globalThis.reportError === 'function') globalThis.reportError(error);
  else queueMicrotask(() => {
    throw error;
  });
}

// A handler's failure is reported on its own turn, never inside the bridge's delivery.
/**
 * @template T
 * @param {((value: T) => void) | undefined} callback
 * @param {T} value
 */
function safely(callback, value) {
  if (typeof callback !== 'function') return;
  try {
    callback(value);
  } catch (error) {
    reportLater(error);
  }
}

/**
 * @param {object} options
 * @param {LiveLog} options.log
 * @param {ShellIpc['emit']} [options.emit]
 * @param {ShellIpc['listen']} [options.listen]
 * @param {() => unknown} [options.snapshotExtra] members added to every snapshot (the score reconciliation)
 */
export function createLogPublisher(options) {
  const { log, emit, listen, snapshotExtra } = options ?? {};
  requireLog(log);

  const extra = () => {
    if (typeof snapshotExtra !== 'function') return {};
    try {
      const value = snapshotExtra();
      return isRecord(value) ? value : {};
    } catch {
      return {};
    }
  };

  const answer = () => {
    const { entries: _ignored, ...rest } = extra();
    send(emit, LOG_SNAPSHOT_EVENT, { entries: log.entries(), ...rest });
  };

  const stopRequests = registration(listen, LOG_REQUEST_EVENT, answer);

  /** @param {unknown} entry */
  const publish = (entry) => {
    const stored = log.push(entry);
    // A plain copy: WebKit turns a frozen record into JSON about three times slower than a plain one,
    // more than the copy costs, and a burst of gifts publishes an entry per gift.
    send(emit, LOG_ENTRY_EVENT, { ...stored });
    return stored;
  };

  return { publish, stop: stopRequests };
}

/**
 * @param {object} options
 * @param {LiveLog} options.log
 * @param {ShellIpc['emit']} [options.emit]
 * @param {ShellIpc['listen']} [options.listen]
 * @param {(snapshot: Record<string, unknown>) => void} [options.onSnapshot] after a snapshot, with its extra
 *   members as the stage sent them, and with `{ appended: true }` after each new entry
 */
export function createLogMirror(options) {
  const { log, emit, listen, onSnapshot } = options ?? {};
  requireLog(log);

  /** @param {Partial<ShellEvent> | null | undefined} event */
  const onEntry = (event) => {
    const payload = event && typeof event === 'object' ? event.payload : undefined;
    log.push(payload ?? {});
    safely(onSnapshot, { appended: true });
  };

  /** @param {Partial<ShellEvent> | null | undefined} event */
  const onSnapshotEvent = (event) => {
    const payload = event && typeof event === 'object' ? event.payload : undefined;
    const isList = Array.isArray(payload);
    /** @type {unknown[]} */
    let entries = [];
    if (isList) entries = payload;
    else if (isRecord(payload) && Array.isArray(payload.entries)) entries = payload.entries;
    log.clear();
    for (const entry of entries) log.push(entry);
    if (!isList) safely(onSnapshot, isRecord(payload) ? payload : {});
  };

  const stopEntries = registration(listen, LOG_ENTRY_EVENT, onEntry);
  const stopSnapshots = registration(listen, LOG_SNAPSHOT_EVENT, onSnapshotEvent);
  const refresh = () => send(emit, LOG_REQUEST_EVENT, null);
  refresh();

  return {
    refresh,
    stop: () => {
      stopEntries();
      stopSnapshots();
    },
  };
}
