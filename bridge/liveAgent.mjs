// The agent's behaviour: reads command lines, holds one connect session at a time, reports its progress as
// state events, turns gift messages into gift events and answers catalogue requests. Everything outside
// (the connection library, timers, clock, ids, the output) is injected, so tests drive it with fakes.
/** @import { AgentTiming, ConnectionFactory, LiveConnection, Schedule } from '../types/agent' */
/** @import { AgentEvent, LiveState, StateEvent } from '../types/live' */
import { parseCommandLine, sanitizeDiagnostic } from '../web/js/liveProtocol.mjs';
import { normalizeAccount } from '../web/js/liveAccount.mjs';
import { createGiftCounter } from './giftCounter.mjs';
import { classifyFailure, messageOf } from './failures.mjs';

// The code a connection factory gives its error when the connection library cannot be loaded.
export const LIBRARY_MISSING = 'ZUNIVO_LIBRARY_MISSING';

/** @type {Readonly<AgentTiming>} */
export const DEFAULT_TIMING = Object.freeze({
  offlineRetryMs: 15000, // between live checks while the account is not live
  backoffMs: Object.freeze([1000, 2000, 5000, 10000, 20000, 30000, 60000]), // between failed attempts
});

const ACTIONS = Object.freeze({
  account: 'Informe o @ da live e tente de novo',
  unknownAccount: 'Confira o @ da live no painel e conecte de novo',
  rateLimit: 'Aguarde: o app tenta de novo sozinho. Para conectar com frequência, configure SIGN_API_KEY (veja o README)',
  network: 'Confira a internet do computador: o app tenta de novo sozinho',
  sign: 'O app tenta de novo sozinho; se continuar, confira SIGN_API_KEY (veja o README)',
  other: 'O app tenta de novo sozinho; se continuar, desconecte e conecte de novo',
  catalog: 'Conecte a live e peça o catálogo de novo',
  library: 'Rode make run (ou npm install na pasta bridge) e tente de novo',
  internal: 'Se o problema continuar, reinicie o app',
});

/** @param {string} text */
const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A known secret in every form a library may print it: as it is, URL-encoded once or twice (hex digits in
// either case), form-encoded, and escaped inside JSON text.
/** @param {string[]} secrets */
function secretPattern(secrets) {
  const forms = new Set();
  for (const secret of secrets) {
    const once = encodeURIComponent(secret);
    for (const form of [secret, once, encodeURIComponent(once), once.replace(/%20/g, '+'), JSON.stringify(secret).slice(1, -1)]) {
      if (form.length >= 4) forms.add(form);
    }
  }
  if (forms.size === 0) return null;
  return new RegExp([...forms].sort((a, b) => b.length - a.length).map(escapeRegExp).join('|'), 'gi');
}

/** @param {unknown} value */
const text = (value) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));
/** @param {number} ms */
const seconds = (ms) => Math.max(1, Math.round(ms / 1000));

// Only the members the catalogue reader uses, so the line stays small.
/**
 * @param {any} raw a catalogue gift of the connection library
 * @returns {import('../types/live').CatalogEntry}
 */
function catalogEntry(raw) {
  const image = raw?.image;
  const urls = Array.isArray(image?.url_list) ? image.url_list.slice(0, 1) : Array.isArray(image?.urlList) ? image.urlList.slice(0, 1) : [];
  return {
    id: raw?.id ?? raw?.giftId ?? null,
    name: raw?.name ?? null,
    diamond_count: raw?.diamond_count ?? raw?.diamondCount ?? null,
    image: { url_list: urls },
  };
}

/**
 * One connect session: an account, its connection and where its attempts stand.
 * @typedef {object} AgentSession
 * @property {string} id
 * @property {string} account
 * @property {string} roomId
 * @property {boolean} active false once ended; its callbacks then do nothing
 * @property {LiveState} state
 * @property {number} attempt
 * @property {number} failures failed attempts in a row, for the backoff
 * @property {unknown[]} pending gifts that came before the connect completed
 * @property {LiveConnection | null} conn
 * @property {(() => void) | null} cancelTimer
 * @property {StateEvent | null} lastState
 */

/**
 * @typedef {object} LiveAgentOptions
 * @property {(record: AgentEvent) => void} write prints one event line
 * @property {ConnectionFactory} createConnection
 * @property {Schedule} [schedule]
 * @property {() => number} [now]
 * @property {() => string} [newSessionId]
 * @property {AgentTiming} [timing]
 * @property {unknown[]} [secrets] texts that must never be printed
 */

/** @param {LiveAgentOptions} [options] */
export function createLiveAgent({
  write, // (record) => void: prints one event line
  createConnection, // async (account) => connection with the library's surface
  schedule = (fn, ms) => {
    const timer = setTimeout(fn, ms);
    return () => clearTimeout(timer);
  },
  now = Date.now,
  newSessionId = () => `s-${now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`,
  timing = DEFAULT_TIMING,
  secrets = [], // texts that must never be printed, such as the signing service's key
} = /** @type {LiveAgentOptions} checked below */ ({})) {
  if (typeof write !== 'function' || typeof createConnection !== 'function') {
    throw new TypeError('createLiveAgent: write e createConnection são obrigatórios');
  }
  const counter = createGiftCounter();
  /** @type {AgentSession | null} */
  let session = null;

  /** @param {AgentEvent} record */
  const emit = (record) => {
    try {
      write(record);
    } catch {
      // the output is gone; nothing left to tell
    }
  };
  const hidden = secretPattern(
    secrets.filter(
      /** @type {(secret: unknown) => secret is string} */ ((secret) => typeof secret === 'string' && secret.length >= 4),
    ),
  );
  // Key names (apiKey, token, cookie…) in any form are the shared sanitiser's; the values it cannot know by
  // name are the agent's own secrets.
  /** @param {unknown} message */
  const clean = (message) => sanitizeDiagnostic(hidden ? text(message).replace(hidden, '[redigido]') : text(message));
  /** @param {unknown} message */
  const log = (message) => emit({ type: 'log', message: clean(message) });
  /** @type {(code: string, message: unknown, action: unknown) => void} */
  const error = (code, message, action) => emit({ type: 'error', code, message: clean(message), action: clean(action) });

  /**
   * @param {AgentSession} s
   * @param {LiveState} name
   */
  function state(s, name, { message = '', attempt = 0, retryInMs = 0 } = {}) {
    s.state = name;
    s.lastState = {
      type: 'state',
      state: name,
      account: s.account,
      message: clean(message),
      attempt,
      retryInMs,
      sessionId: s.id,
      roomId: s.roomId,
    };
    emit(s.lastState);
  }

  /** @param {AgentSession} s */
  const current = (s) => session === s && s.active;

  /**
   * @param {AgentSession} s
   * @param {number} ms
   * @param {() => unknown} fn
   */
  function later(s, ms, fn) {
    s.cancelTimer?.();
    s.cancelTimer = schedule(() => {
      s.cancelTimer = null;
      if (current(s)) run(s, fn);
    }, ms);
  }

  // Every step runs through here, so a library exception becomes an event, never a crash.
  /**
   * @param {AgentSession} s
   * @param {() => unknown} step
   */
  function run(s, step) {
    Promise.resolve()
      .then(step)
      .catch((e) => {
        if (!current(s)) return;
        if (e?.code === LIBRARY_MISSING) {
          error('biblioteca-ausente', `a biblioteca de conexão com o TikTok não está instalada: ${messageOf(e)}`, ACTIONS.library);
          end(s);
          return;
        }
        // anything else counts as a failed attempt, so the session goes on trying
        try {
          failed(s, e);
        } catch (inner) {
          error('falha-interna', `erro inesperado no agente: ${messageOf(inner)}`, ACTIONS.internal);
        }
      });
  }

  /** @param {AgentSession} s */
  function backoff(s) {
    const list = timing.backoffMs;
    const ms = list[Math.min(s.failures, list.length - 1)];
    s.failures += 1;
    return ms;
  }

  /**
   * @param {AgentSession} s
   * @returns {Promise<LiveConnection>}
   */
  async function connection(s) {
    if (s.conn) return s.conn;
    const conn = await createConnection(s.account);
    s.conn = conn;
    conn.on('gift', (raw) => {
      if (!current(s) || s.conn !== conn) return;
      if (s.state !== 'connected') s.pending.push(raw);
      else deliverGift(s, raw);
    });
    conn.on('streamEnd', () => {
      if (!current(s) || s.conn !== conn) return;
      state(s, 'disconnected', { message: `a live de @${s.account} terminou` });
      end(s);
    });
    conn.on('disconnected', () => {
      if (!current(s) || s.conn !== conn || s.state !== 'connected') return;
      log(`conexão com a live de @${s.account} caiu; reconectando`);
      s.failures = 0;
      s.attempt = 0;
      later(s, backoff(s), () => attempt(s));
    });
    // The library reports a failed connect here and again through the rejected promise; only errors
    // after connecting are news.
    conn.on('error', (event) => {
      if (!current(s) || s.conn !== conn || s.state !== 'connected') return;
      log(`aviso da conexão: ${text(event?.info)} ${messageOf(event?.exception ?? event)}`);
    });
    return conn;
  }

  /**
   * @param {AgentSession} s
   * @param {unknown} raw
   */
  function deliverGift(s, raw) {
    const gift = counter.accept(raw, { sessionId: s.id, roomId: s.roomId || null, account: s.account });
    if (gift) emit({ type: 'gift', ...gift });
  }

  /** @param {AgentSession} s */
  async function check(s) {
    const conn = await connection(s);
    let live;
    try {
      live = await conn.fetchIsLive();
    } catch (e) {
      if (current(s)) failed(s, e);
      return;
    }
    if (!current(s)) return;
    if (live === false) {
      state(s, 'waiting-live', {
        message: `@${s.account} ainda não está ao vivo`,
        retryInMs: timing.offlineRetryMs,
      });
      later(s, timing.offlineRetryMs, () => check(s));
      return;
    }
    await attempt(s);
  }

  /** @param {AgentSession} s */
  async function attempt(s) {
    const conn = await connection(s);
    s.attempt += 1;
    s.pending = [];
    state(s, 'connecting', { attempt: s.attempt });
    /** @type {any} the library's connection state */
    let result;
    try {
      result = await conn.connect();
    } catch (e) {
      if (current(s)) failed(s, e);
      return;
    }
    if (!current(s)) {
      quietly(() => conn.disconnect());
      return;
    }
    s.roomId = text(result?.roomId ?? conn.roomId);
    s.failures = 0;
    const attemptNo = s.attempt;
    s.attempt = 0;
    state(s, 'connected', { attempt: attemptNo });
    // gifts that came with the connect (the library replays recent messages) count now, under the room
    const pending = s.pending;
    s.pending = [];
    for (const raw of pending) deliverGift(s, raw);
  }

  /**
   * @param {AgentSession} s
   * @param {unknown} e
   */
  function failed(s, e) {
    const failure = classifyFailure(e);
    const reason = messageOf(e);
    switch (failure.kind) {
      case 'offline':
      case 'room-lookup':
        state(s, 'waiting-live', {
          message: failure.kind === 'offline' ? `@${s.account} ainda não está ao vivo` : `live de @${s.account} não encontrada ainda: ${reason}`,
          retryInMs: timing.offlineRetryMs,
        });
        s.attempt = 0;
        later(s, timing.offlineRetryMs, () => check(s));
        return;
      case 'unknown-account':
        error('conta-desconhecida', `a conta @${s.account} não foi encontrada no TikTok: ${reason}`, ACTIONS.unknownAccount);
        end(s);
        return;
      case 'rate-limit': {
        const wait = Math.max(failure.retryAfterMs, backoff(s));
        error('limite-assinatura', `o serviço de assinatura limitou as conexões; nova tentativa em ${seconds(wait)}s`, ACTIONS.rateLimit);
        later(s, wait, () => attempt(s));
        return;
      }
      case 'network': {
        const wait = backoff(s);
        error('rede-indisponivel', `sem acesso à internet para conectar @${s.account}: ${reason}; nova tentativa em ${seconds(wait)}s`, ACTIONS.network);
        later(s, wait, () => attempt(s));
        return;
      }
      case 'sign': {
        const wait = backoff(s);
        error('assinatura-falhou', `o serviço de assinatura recusou a conexão: ${reason}; nova tentativa em ${seconds(wait)}s`, ACTIONS.sign);
        later(s, wait, () => attempt(s));
        return;
      }
      default: {
        const wait = backoff(s);
        error('falha-conexao', `falha ao conectar @${s.account}: ${reason}; nova tentativa em ${seconds(wait)}s`, ACTIONS.other);
        later(s, wait, () => attempt(s));
      }
    }
  }

  /** @param {() => unknown} fn */
  function quietly(fn) {
    try {
      Promise.resolve(fn()).catch(() => {});
    } catch {
      // already closed
    }
  }

  /** @param {AgentSession} s */
  function end(s) {
    s.active = false;
    s.cancelTimer?.();
    s.cancelTimer = null;
    if (s.conn) {
      const conn = s.conn;
      quietly(() => conn.disconnect());
    }
  }

  /** @param {Record<string, unknown>} command */
  function connect(command) {
    const { handle, issues } = normalizeAccount(command.account);
    if (issues.length > 0 || handle === '') {
      error('conta-invalida', issues[0]?.message ?? '@ obrigatório para conectar; recebido vazio.', ACTIONS.account);
      return;
    }
    if (session && session.active && session.account === handle) {
      if (session.lastState) emit(session.lastState); // already on it
      return;
    }
    if (session) end(session);
    counter.reset();
    /** @type {AgentSession} */
    const s = {
      id: newSessionId(),
      account: handle,
      roomId: '',
      active: true,
      state: 'validating',
      attempt: 0,
      failures: 0,
      pending: [],
      conn: null,
      cancelTimer: null,
      lastState: null,
    };
    session = s;
    state(s, 'validating', { message: `conferindo @${handle}` });
    run(s, () => check(s));
  }

  function disconnect() {
    const s = session;
    session = null;
    if (s && s.active) {
      end(s);
      emit({ type: 'state', state: 'disconnected', account: s.account, message: 'desconectado', attempt: 0, retryInMs: 0, sessionId: s.id, roomId: s.roomId });
      return;
    }
    emit({ type: 'state', state: 'disconnected', account: '', message: '', attempt: 0, retryInMs: 0, sessionId: '', roomId: '' });
  }

  /** @param {AgentSession | null} s */
  async function catalog(s) {
    if (!s) {
      error('catalogo-indisponivel', 'catálogo indisponível: nenhuma live conectada', ACTIONS.catalog);
      return;
    }
    try {
      let conn = s.state === 'connected' ? s.conn : null;
      if (!conn) {
        // Not connected yet: a separate connection finds the account's room for the gift list.
        conn = await createConnection(s.account);
        conn.on?.('error', () => {});
        await conn.fetchRoomId();
      }
      const gifts = await conn.fetchAvailableGifts();
      const list = Array.isArray(gifts) ? gifts.map(catalogEntry) : [];
      emit({ type: 'catalog', gifts: list, collectedAt: now() });
    } catch (e) {
      // An error event would put the show in test mode while the live runs; the panel sees the log.
      log(`não foi possível coletar o catálogo: ${messageOf(e)}`);
    }
  }

  return {
    // One line from standard input.
    /** @param {unknown} line */
    handleLine(line) {
      const command = parseCommandLine(line);
      if (command.type === 'error') {
        emit(command);
        return;
      }
      switch (command.type) {
        case 'connect':
          connect(command);
          break;
        case 'disconnect':
          disconnect();
          break;
        case 'catalog':
          catalog(session && session.active ? session : null).catch((e) => log(`não foi possível coletar o catálogo: ${messageOf(e)}`));
          break;
        default: // ping: nothing to answer
      }
    },
    // Standard input closed: let go of everything.
    close() {
      if (session) end(session);
      session = null;
    },
    log,
    error,
  };
}
