// Decides when the stage's rounds start, from the Round and the live connection. In live mode
// nothing starts before the live is connected and a drop never zeroes a running round; the winner
// stays on screen for the exposure before any automatic restart. The one delayed action (the end of
// the exposure) is scheduled through the owner's scheduler: no timers here.
/** @import { RoundSettings } from '../../types/config' */
/** @import { LiveState } from '../../types/live' */
/** @import { CycleView, Round, RoundMode, StartOptions, UrnsIdentity } from '../../types/round' */
import { describeValue, isOneOf } from './giftRules.mjs';
import { setRoundDuration, startRound } from './round.mjs';

/** @type {RoundMode} */
export const TEST_MODE = 'test';
/** @type {RoundMode} */
export const LIVE_MODE = 'live';
/** @type {readonly LiveState[]} */
export const LIVE_ROUND_STATES = Object.freeze(['validating', 'waiting-live', 'connecting', 'connected']);

// Why a test round runs while the live is connected, for the mode note.
export const LIVE_NEXT_ROUND = 'presentes da live na próxima rodada · R inicia';

/** @type {readonly (keyof RoundSettings)[]} */
const SETTING_NAMES = ['durationMs', 'autoStart', 'autoRestart', 'winnerExposureMs'];

/** @type {(state: unknown) => RoundMode} */
const modeOf = (state) => (isOneOf(LIVE_ROUND_STATES, state) ? LIVE_MODE : TEST_MODE);
/** @param {unknown} value */
const textOf = (value) => (value === undefined || value === null ? '' : String(value));

/**
 * @typedef {object} RoundCycleOptions
 * @property {Round} round
 * @property {(delayMs: number, callback: () => void) => (() => void) | void} schedule runs the callback once
 *   after the delay; returns the function that cancels it
 * @property {() => number} [clock]
 * @property {(view: CycleView) => void} [onChange]
 */

/**
 * The cycle's settings: the round policy and the boxes' identity, applied at each start.
 * @typedef {RoundSettings & { urns: UrnsIdentity | undefined }} CycleSettings
 */

/** @param {RoundCycleOptions} options */
export function createRoundCycle(options) {
  const { round, schedule, clock = Date.now, onChange = () => {} } = options ?? {};
  if (!round || typeof round !== 'object') {
    throw new Error(`rodada esperada para o ciclo; recebido ${describeValue(round)}`);
  }
  if (typeof schedule !== 'function') {
    throw new Error(`agendador esperado como função; recebido ${describeValue(schedule)}`);
  }

  /** @type {CycleSettings} */
  let settings = {
    durationMs: round.durationMs,
    autoStart: true,
    autoRestart: false,
    winnerExposureMs: 20000,
    urns: undefined,
  };
  let liveState = 'disconnected';
  let sessionId = '';
  let roomId = '';
  let pendingManual = false;
  let pendingRestart = false;
  let armed = false;
  let exposureEndsAt = 0;
  /** @type {{ cancel: (() => void) | void | null } | null} */
  let exposure = null; // { cancel } of the running exposure, null when none runs
  let exposedRound = -1;

  // A live round is due: the armed automatic start, the operator's start or a restart is waiting for it.
  const liveStartDue = () => pendingManual || pendingRestart || (settings.autoStart && armed);

  function waitingText() {
    if (round.status === 'running') {
      // only a connected live with nothing due lets a test round run on: it waits for the operator
      return round.mode === TEST_MODE && liveState === 'connected' ? LIVE_NEXT_ROUND : '';
    }
    if (exposure !== null) return 'vencedor na tela';
    if (modeOf(liveState) === TEST_MODE) return '';
    if (liveState !== 'connected') return 'live não conectada';
    if (pendingRestart || pendingManual) return '';
    if (round.status === 'finished') return settings.autoRestart ? '' : 'início manual';
    return settings.autoStart && armed ? '' : 'início manual';
  }

  /** @returns {CycleView} */
  const view = () => ({
    mode: modeOf(liveState),
    liveState,
    status: round.status,
    exposureEndsAt,
    waiting: waitingText(),
  });

  const changed = () => onChange(view());

  function cancelExposure() {
    if (exposure === null) return;
    const { cancel } = exposure;
    exposure = null;
    exposureEndsAt = 0;
    if (typeof cancel === 'function') cancel();
  }

  /** @param {StartOptions} options */
  function begin(options) {
    cancelExposure();
    pendingManual = false;
    pendingRestart = false;
    armed = false;
    exposedRound = -1;
    startRound(round, { ...options, urns: settings.urns });
    changed();
  }

  const startLive = () => begin({ mode: LIVE_MODE, sessionId, roomId });
  const startTest = () => begin({ mode: TEST_MODE });

  /** @param {{ cancel: unknown }} handle */
  function endExposure(handle) {
    if (exposure !== handle) return; // cancelled, or replaced by a later exposure
    exposure = null;
    exposureEndsAt = 0;
    if (settings.autoRestart) pendingRestart = true;
    changed();
    tick();
  }

  // Armed once per finished round, although it is looked at on every frame.
  function watchRoundEnd() {
    if (round.status !== 'finished') {
      exposedRound = -1;
      return;
    }
    if (round.startedAt === exposedRound) return;
    exposedRound = round.startedAt;
    exposureEndsAt = clock() + settings.winnerExposureMs;
    /** @type {{ cancel: (() => void) | void | null }} */
    const handle = { cancel: null };
    exposure = handle;
    const cancel = schedule(settings.winnerExposureMs, () => endExposure(handle));
    if (exposure === handle) handle.cancel = cancel;
    changed();
  }

  function tick() {
    watchRoundEnd();
    const busy = round.status === 'running' || exposure !== null;
    // A test round (or its winner) never holds back a live round that is due: live gifts would all be
    // refused until it ended.
    if (busy && !(round.mode === TEST_MODE && liveState === 'connected' && liveStartDue())) return false;
    if (pendingRestart) {
      // A test round restarts as test with no live intended; otherwise the restart is live and needs
      // the connection.
      if (round.mode === TEST_MODE && modeOf(liveState) === TEST_MODE) {
        startTest();
        return true;
      }
      if (liveState !== 'connected') return false;
      startLive();
      return true;
    }
    if (liveState !== 'connected' || !liveStartDue()) return false;
    startLive();
    return true;
  }

  return {
    /**
     * @param {{ round?: Partial<RoundSettings> | null, urns?: UrnsIdentity | null } | null | undefined} config
     *   the configuration document
     */
    applySettings(config) {
      /** @type {Partial<RoundSettings>} */
      const source = config && typeof config.round === 'object' && config.round !== null ? config.round : {};
      const next = { ...settings };
      for (const name of SETTING_NAMES) {
        if (source[name] !== undefined) /** @type {Record<string, unknown>} */ (next)[name] = source[name];
      }
      if (config && config.urns !== undefined && config.urns !== null) next.urns = config.urns;
      // Checked before anything is kept: a bad duration throws and leaves the settings as they were.
      setRoundDuration(round, next.durationMs);
      settings = next;
      changed();
    },
    /** @param {{ state?: unknown, sessionId?: unknown, roomId?: unknown } | null | undefined} status */
    setLiveStatus(status) {
      const next = textOf(status && status.state) || 'disconnected';
      if (modeOf(next) === LIVE_MODE && modeOf(liveState) === TEST_MODE) armed = true;
      liveState = next;
      sessionId = textOf(status && status.sessionId);
      roomId = textOf(status && status.roomId);
      changed();
      return tick();
    },
    startNow() {
      if (modeOf(liveState) === LIVE_MODE) {
        if (liveState === 'connected') {
          startLive();
          return { started: true };
        }
        pendingManual = true;
        changed();
        return { started: false, reason: 'waiting-live' };
      }
      startTest();
      return { started: true };
    },
    tick,
    status: view,
  };
}
