// General tab: round timing, the stored account, restore defaults and the update check.
import {
  MIN_DURATION_MS, MAX_DURATION_MS, MIN_WINNER_EXPOSURE_MS, MAX_WINNER_EXPOSURE_MS,
} from './configSchema.mjs';
import { updateDecision } from './updaterPolicy.mjs';

export const storageIssue = (error) => ({ field: 'storage', message: String(error ?? ''), error: true });

// "Salvo às 21:07:03": Brazilian Portuguese local time.
export const localTime = (ms) =>
  new Date(ms).toLocaleTimeString('pt-BR', { hour: '2-digit', minute: '2-digit', second: '2-digit' });

export function mountGeral({ store, shell, liveState = () => 'disconnected', clock = Date.now, root = document }) {
  const byId = (id) => root.getElementById(id);
  const form = byId('geral-form');
  const duration = byId('duration-minutes');
  const winner = byId('winner-seconds');
  const autoStart = byId('auto-start');
  const autoRestart = byId('auto-restart');
  const account = byId('account');
  const restore = byId('restore');
  const channel = byId('updates-channel');
  const check = byId('updates-check');
  const updates = byId('updates-status');

  duration.min = String(MIN_DURATION_MS / 60000);
  duration.max = String(MAX_DURATION_MS / 60000);
  winner.min = String(MIN_WINNER_EXPOSURE_MS / 1000);
  winner.max = String(MAX_WINNER_EXPOSURE_MS / 1000);
  form.noValidate = true;

  const fill = (config) => {
    duration.value = String(config.round.durationMs / 60000);
    winner.value = String(Math.round(config.round.winnerExposureMs / 1000));
    autoStart.checked = config.round.autoStart;
    autoRestart.checked = config.round.autoRestart;
    account.value = config.account;
    channel.value = config.updates.channel;
  };

  const persist = async (changes) => {
    const result = await store.save({ ...store.get(), ...changes });
    shell.showIssues(result.ok ? result.issues : [storageIssue(result.error), ...result.issues]);
    fill(store.get());
    shell.setStatus(result.ok ? `Salvo às ${localTime(clock())}` : 'Falha ao salvar', { error: !result.ok });
    return result;
  };

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    persist({
      account: account.value,
      round: {
        durationMs: Math.round(Number(duration.value) * 60000),
        winnerExposureMs: Math.round(Number(winner.value) * 1000),
        autoStart: autoStart.checked,
        autoRestart: autoRestart.checked,
      },
    });
  });

  restore.addEventListener('click', async () => {
    const result = await store.restoreDefaults();
    shell.showIssues(result.ok ? [] : [storageIssue(result.error)]);
    fill(store.get());
    shell.setStatus(result.ok ? 'Padrões restaurados' : 'Falha ao salvar', { error: !result.ok });
  });

  channel.addEventListener('change', async () => {
    const result = await store.save({ ...store.get(), updates: { channel: channel.value } });
    // A refused write must not pass silently: the select snaps back to the stored channel.
    if (!result.ok) {
      shell.showIssues([storageIssue(result.error), ...result.issues]);
      shell.setStatus('Falha ao salvar', { error: true });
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

  shell.registerRefresh(fill);
  fill(store.get());
  return { fill, persist };
}
