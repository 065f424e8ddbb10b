// The panel's live session: the only sender of agent commands. It starts the agent on first use,
// follows the states the agent reports in a live status and hands gifts, catalogues and agent log
// lines to whoever registered for them. It never talks to TikTok itself.

/** @import { Issue } from '../../types/config' */
/** @import { AgentCommand, LiveStatus, LiveTransport, UncheckedLine } from '../../types/live' */
import { normalizeAccount } from './liveAccount.mjs';
import { encodeCommand, parseAgentEvent } from './liveProtocol.mjs';
import { applyLiveEvent, describeTransportError, initialLiveStatus } from './liveStatus.mjs';

export { describeTransportError };

const EMPTY_HANDLE_MESSAGE = '@ obrigatório para conectar; recebido vazio.';
const HANDLE_ACTION = 'Informe o @ da live e tente de novo';
const NODE_ACTION = 'O app aberto pelo Finder não acha o Node 22. Atualize o app ou rode npm run dev no projeto.';
const RETRY_ACTION = 'Confira se o app está atualizado e tente de novo';
const CATALOG_ACTION = 'Confira a conexão com a live e tente de novo';
const CATALOG_ERROR = 'catalogo-indisponivel';

// A code names the error that set it; any other change the session makes ends that error.
/** @type {(status: LiveStatus) => LiveStatus} */
const withoutCode = ({ code, ...rest }) => rest;
const NODE_WORD = /(?<![\p{L}\p{N}_])node(?![\p{L}\p{N}_])/iu;
// The error the shell prints when the agent ended without being stopped.
export const AGENT_STOPPED_CODE = 'agente-parado';

// A missing agent or Node shows up as a file-not-found error or a message that names Node.
/** @param {string} cause */
function actionForCause(cause) {
  const lower = cause.toLowerCase();
  if (lower.includes('no such file') || lower.includes('os error 2') || NODE_WORD.test(lower)) return NODE_ACTION;
  return RETRY_ACTION;
}

// The page's error reporting (window.reportError) when there is one, else an error on its own turn.
/** @param {unknown} error */
function reportLater(error) {
  if (typeof globalThis.reportError === 'function') globalThis.reportError(error);
  else queueMicrotask(() => {
    throw error;
  });
}

// A failing handler must not keep the others (or the line after it) from running; its error is
// reported on its own turn instead.
/**
 * @template T
 * @param {{ handler: (value: T) => void }[]} handlers
 * @param {T} value
 */
function callEach(handlers, value) {
  for (const { handler } of handlers.slice()) {
    try {
      handler(value);
    } catch (error) {
      reportLater(error);
    }
  }
}

/**
 * @template T
 * @param {((value: T) => void) | undefined} initial
 */
function handlerList(initial) {
  /** @type {{ handler: (value: T) => void }[]} */
  const list = typeof initial === 'function' ? [{ handler: initial }] : [];
  /** @param {(value: T) => void} handler */
  const add = (handler) => {
    if (typeof handler !== 'function') return () => {};
    const entry = { handler };
    list.push(entry);
    return () => {
      const index = list.indexOf(entry);
      if (index >= 0) list.splice(index, 1);
    };
  };
  return { list, add };
}

/**
 * @typedef {object} LiveSessionOptions
 * @property {LiveTransport} transport
 * @property {(status: LiveStatus) => void} [onChange]
 * @property {(gift: UncheckedLine<'gift'>) => void} [onGift]
 * @property {(line: UncheckedLine<'log'>) => void} [onLog]
 * @property {(catalog: UncheckedLine<'catalog'>) => void} [onCatalog]
 */

/** @typedef {ReturnType<typeof createLiveSession>} LiveSession */

/** @param {LiveSessionOptions} options */
export function createLiveSession(options) {
  const { transport, onChange, onGift, onLog, onCatalog } = options ?? {};
  const needed = /** @type {const} */ (['start', 'send', 'stop', 'onEvent']);
  if (!transport || needed.some((name) => typeof transport[name] !== 'function')) {
    throw new Error('transporte da live esperado com start(), send(), stop() e onEvent()');
  }

  let status = initialLiveStatus();
  let started = false;
  let agentGone = false;
  /** @type {(() => unknown) | null} */
  let unlisten = null;
  /** @type {Promise<void> | null} */
  let subscribing = null;
  let generation = 0;
  const statusHandlers = handlerList(onChange);
  const giftHandlers = handlerList(onGift);
  const catalogHandlers = handlerList(onCatalog);
  const logHandlers = handlerList(onLog);

  /** @param {LiveStatus} next */
  const setStatus = (next) => {
    status = next;
    callEach(statusHandlers.list, status);
  };

  // What the status was before a catalogue request failed: a later request that is delivered, or a
  // catalogue that arrives, proves the agent answers again, so that status comes back.
  /** @type {LiveStatus | null} */
  let beforeCatalogError = null;
  const endCatalogError = () => {
    if (status.code !== CATALOG_ERROR || !beforeCatalogError) return;
    const previous = beforeCatalogError;
    beforeCatalogError = null;
    setStatus(previous);
  };

  /** @param {unknown} line */
  const handleLine = (line) => {
    const event = parseAgentEvent(line);
    if (event.type === 'error' && event.code === AGENT_STOPPED_CODE) agentGone = true;
    if (event.type === 'gift') callEach(giftHandlers.list, event);
    else if (event.type === 'catalog') {
      endCatalogError();
      callEach(catalogHandlers.list, event);
    }
    else if (event.type === 'log') callEach(logHandlers.list, event);
    else setStatus(applyLiveEvent(status, event));
  };

  // Two commands sent before the first start completed both ask for a start, but the line handler
  // is subscribed once, so no agent line is handled twice.
  const subscribe = async () => {
    const mine = generation;
    const stopper = await transport.onEvent(handleLine);
    if (mine !== generation) {
      if (typeof stopper === 'function') stopper();
      throw new Error('sessão da live encerrada durante o início');
    }
    unlisten = typeof stopper === 'function' ? stopper : null;
    started = true;
  };

  const ensureStarted = async () => {
    if (started) {
      if (!agentGone) return;
      // The agent ended by itself: the next command starts a fresh one (a notice from that one counts again).
      agentGone = false;
      try {
        await transport.start();
      } catch (error) {
        agentGone = true;
        throw error;
      }
      return;
    }
    await transport.start();
    if (started) return;
    if (!subscribing) {
      subscribing = subscribe().finally(() => {
        subscribing = null;
      });
    }
    await subscribing;
  };

  /** @param {AgentCommand} command */
  const sendCommand = async (command) => {
    await ensureStarted();
    const line = encodeCommand(command);
    await transport.send(line);
  };

  /**
   * @param {unknown} accountRaw the account as typed, with or without "@"
   * @returns {Promise<{ ok: boolean, issues?: Issue[] }>}
   */
  const connect = async (accountRaw) => {
    const { handle, issues } = normalizeAccount(accountRaw);
    if (issues.length > 0 || handle === '') {
      setStatus({
        ...withoutCode(status),
        state: 'error',
        message: issues.length > 0 ? issues[0].message : EMPTY_HANDLE_MESSAGE,
        action: HANDLE_ACTION,
      });
      return { ok: false, issues };
    }
    setStatus({ ...withoutCode(status), state: 'validating', account: handle, message: '', action: '' });
    try {
      await sendCommand({ type: 'connect', account: handle });
    } catch (error) {
      const cause = describeTransportError(error);
      setStatus({
        ...withoutCode(status),
        state: 'error',
        message: `não foi possível falar com o agente da live: ${cause}`,
        action: actionForCause(cause),
      });
      return { ok: false };
    }
    return { ok: true };
  };

  const disconnect = async () => {
    let ok = true;
    try {
      await sendCommand({ type: 'disconnect' });
    } catch {
      ok = false;
    }
    setStatus(initialLiveStatus());
    return { ok };
  };

  const requestCatalog = async () => {
    try {
      await sendCommand({ type: 'catalog' });
    } catch (error) {
      if (status.code !== CATALOG_ERROR) beforeCatalogError = status;
      setStatus({
        ...status,
        state: 'error',
        code: CATALOG_ERROR,
        message: `não foi possível pedir o catálogo: ${describeTransportError(error)}`,
        action: CATALOG_ACTION,
      });
      return { ok: false };
    }
    endCatalogError();
    return { ok: true };
  };

  const stop = async () => {
    generation += 1;
    const stopper = unlisten;
    unlisten = null;
    started = false;
    if (stopper) {
      try {
        await stopper();
      } catch { /* the window is going away or the bridge is gone: nothing left to undo */ }
    }
    try {
      await transport.stop();
    } catch { /* ending the program ends the agent anyway; a failure here must not freeze the window */ }
  };

  return {
    connect,
    disconnect,
    requestCatalog,
    stop,
    status: () => ({ ...status }),
    onStatus: statusHandlers.add,
    onGift: giftHandlers.add,
    onLog: logHandlers.add,
    onCatalog: catalogHandlers.add,
  };
}
