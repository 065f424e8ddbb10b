// General tab: round timing, the stored account, restore defaults and the update check.
import {
  MIN_DURATION_MS, MAX_DURATION_MS, MIN_WINNER_EXPOSURE_MS, MAX_WINNER_EXPOSURE_MS,
} from './configSchema.mjs';
import { updateDecision } from './updaterPolicy.mjs';
import { formatBrazilianNumber, readNumberField } from './brazilianNumber.mjs';
import { createEditTracker } from './panelControls.mjs';
/** @import { Config, Issue } from '../../types/config' */
/** @import { ConfigStore } from './configStore.mjs' */
/** @import { PanelShell } from './panelShell.mjs' */

/** @param {unknown} error */
export const storageIssue = (error) => ({ field: 'storage', message: String(error ?? ''), error: true });

// "Salvo às 21:07:03": Brazilian Portuguese local time.
/** @param {number} ms */
export const localTime = (ms) =>
  new Date(ms).toLocaleTimeString('pt-BR', { hour: '2-digit', minute: '2-digit', second: '2-digit' });

const TAB = 'geral';

export const RESTORE_ALL = Object.freeze({
  title: 'Restaurar todos os padrões?',
  text: 'A conta, a rodada, as urnas, as regras de presente, o catálogo, o volume e a lista de sons importados '
    + 'voltam aos valores de fábrica. Os arquivos importados continuam no app data.',
  action: 'Restaurar tudo',
});

// The two number fields in their own units; an unreadable or out-of-range text is refused as typed.
/**
 * @param {{ minutes: unknown, seconds: unknown }} fields the texts as typed
 * @returns {{ ok: false, issues: Issue[], duration: boolean, winner: boolean }
 *   | { ok: true, durationMs: number, winnerExposureMs: number }}
 */
export function readRoundFields({ minutes, seconds }) {
  const duration = readNumberField(minutes, {
    field: 'round.durationMs', name: 'duração', unit: 'minutos',
    min: MIN_DURATION_MS / 60000, max: MAX_DURATION_MS / 60000,
  });
  const winner = readNumberField(seconds, {
    field: 'round.winnerExposureMs', name: 'tempo do vencedor na tela', unit: 'segundos',
    min: MIN_WINNER_EXPOSURE_MS / 1000, max: MAX_WINNER_EXPOSURE_MS / 1000,
  });
  const issues = [duration, winner].flatMap((read) => (read.ok ? [] : [read.issue]));
  if (!duration.ok || !winner.ok) return { ok: false, issues, duration: duration.ok, winner: winner.ok };
  return {
    ok: true,
    durationMs: Math.round(duration.value * 60000),
    winnerExposureMs: Math.round(winner.value * 1000),
  };
}

/**
 * @param {object} deps
 * @param {ConfigStore} deps.store
 * @param {PanelShell} deps.shell
 * @param {() => string} [deps.liveState] the live connection's state, for the update check
 * @param {() => number} [deps.clock]
 * @param {Document} [deps.root]
 */
export function mountGeral({ store, shell, liveState = () => 'disconnected', clock = Date.now, root = document }) {
  /**
   * The panel page holds every element this tab asks for.
   * @template {HTMLElement} [T=HTMLElement]
   * @param {string} id
   * @returns {T}
   */
  const byId = (id) => /** @type {T} */ (root.getElementById(id));
  /** @type {HTMLFormElement} */
  const form = byId('geral-form');
  /** @type {HTMLInputElement} */
  const duration = byId('duration-minutes');
  /** @type {HTMLInputElement} */
  const winner = byId('winner-seconds');
  /** @type {HTMLInputElement} */
  const autoStart = byId('auto-start');
  /** @type {HTMLInputElement} */
  const autoRestart = byId('auto-restart');
  /** @type {HTMLInputElement} */
  const account = byId('account');
  const restore = byId('restore');
  /** @type {HTMLSelectElement} */
  const channel = byId('updates-channel');
  const check = byId('updates-check');
  const updates = byId('updates-status');
  const tracker = createEditTracker();
  /** @type {(text: string, options?: { error?: boolean }) => void} */
  const status = (text, options = {}) => shell.setStatus(text, { ...options, tab: TAB });

  form.noValidate = true;

  /** @type {(input: HTMLElement, invalid: boolean) => void} */
  const markInvalid = (input, invalid) => {
    if (invalid) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  };

  /**
   * @param {Config} config
   * @param {{ force?: boolean }} [options]
   */
  const fill = (config, { force = false } = {}) => {
    tracker.set(duration, formatBrazilianNumber(config.round.durationMs / 60000), { force });
    tracker.set(winner, formatBrazilianNumber(Math.round(config.round.winnerExposureMs / 1000)), { force });
    tracker.set(autoStart, config.round.autoStart, { force });
    tracker.set(autoRestart, config.round.autoRestart, { force });
    tracker.set(account, config.account, { force });
    channel.value = config.updates.channel;
    if (force) for (const input of [duration, winner]) markInvalid(input, false);
  };

  /** @param {Partial<Record<keyof Config, unknown>>} changes */
  const persist = async (changes) => {
    const result = await store.save({ ...store.get(), ...changes });
    shell.showIssues(result.ok ? result.issues : [storageIssue(result.error), ...result.issues]);
    // A failed write keeps what the operator typed, ready to be saved again.
    fill(store.get(), { force: result.ok });
    status(result.ok ? `Salvo às ${localTime(clock())}` : 'Falha ao salvar', { error: !result.ok });
    return result;
  };

  const submit = async () => {
    const round = readRoundFields({ minutes: duration.value, seconds: winner.value });
    markInvalid(duration, !round.ok && !round.duration);
    markInvalid(winner, !round.ok && !round.winner);
    if (!round.ok) {
      shell.showIssues(round.issues.map((issue) => ({ ...issue, error: true })));
      status(`Não salvo: ${round.issues[0].message}`, { error: true });
      return { ok: false, issues: round.issues };
    }
    return persist({
      account: account.value,
      round: {
        durationMs: round.durationMs,
        winnerExposureMs: round.winnerExposureMs,
        autoStart: autoStart.checked,
        autoRestart: autoRestart.checked,
      },
    });
  };

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    submit();
  });

  restore.addEventListener('click', async () => {
    if (!(await shell.confirm(RESTORE_ALL))) return;
    const result = await store.restoreDefaults();
    shell.showIssues(result.ok ? [] : [storageIssue(result.error)]);
    fill(store.get(), { force: result.ok });
    status(result.ok ? 'Padrões restaurados' : 'Falha ao salvar', { error: !result.ok });
  });

  channel.addEventListener('change', async () => {
    const result = await store.save({ ...store.get(), updates: { channel: channel.value } });
    // A refused write must not pass silently: the select snaps back to the stored channel.
    if (!result.ok) {
      shell.showIssues([storageIssue(result.error), ...result.issues]);
      status('Falha ao salvar', { error: true });
    }
    fill(store.get());
  });

  check.addEventListener('click', () => {
    const stored = store.get().updates.channel;
    const decision = updateDecision({ liveState: liveState(), channel: stored });
    updates.textContent = decision.allow ? `${decision.reason} · canal ${stored}` : `adiada: ${decision.reason}`;
    updates.classList.toggle('error', !decision.allow);
    updates.classList.toggle('ok', decision.allow);
  });

  shell.registerRefresh((config) => fill(config));
  fill(store.get(), { force: true });
  return { fill, persist, submit };
}
