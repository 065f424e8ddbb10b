// Connection tab: owns the panel's live session; the only place that sends commands to the live agent.
import { createLiveSession } from './liveSession.mjs';
import { describeLiveStatus } from './liveStatus.mjs';
import { createShellLiveTransport } from './storage/shellLiveTransport.mjs';
import { normalizeAccount } from './liveAccount.mjs';
import { createEditTracker } from './panelControls.mjs';
/** @import { Config } from '../../types/config' */
/** @import { LiveState, LiveStatus } from '../../types/live' */
/** @import { ShellIpc } from '../../types/shell' */
/** @import { ConfigStore } from './configStore.mjs' */
/** @import { PanelShell } from './panelShell.mjs' */

/** @type {readonly LiveState[]} */
export const BUSY_STATES = Object.freeze(['validating', 'waiting-live', 'connecting']);

/**
 * @param {object} deps
 * @param {ConfigStore} deps.store
 * @param {PanelShell} deps.shell
 * @param {ShellIpc | null} [deps.ipc] none in the browser demonstration, which never connects
 * @param {Document} [deps.root]
 */
export function mountConexao({ store, shell, ipc = null, root = document }) {
  /**
   * The panel page holds every element this tab asks for.
   * @template {HTMLElement} [T=HTMLElement]
   * @param {string} id
   * @returns {T}
   */
  const byId = (id) => /** @type {T} */ (root.getElementById(id));
  /** @type {HTMLInputElement} */
  const account = byId('live-account');
  /** @type {HTMLButtonElement} */
  const connect = byId('live-connect');
  /** @type {HTMLButtonElement} */
  const cancel = byId('live-cancel');
  /** @type {HTMLButtonElement} */
  const disconnect = byId('live-disconnect');
  const status = byId('live-status');

  const tracker = createEditTracker();
  // Never overwrite what the operator is typing, nor the account the program was opened with until it is used.
  /** @param {Config} config */
  const fill = (config) => {
    if (root.activeElement === account) return;
    tracker.set(account, config.account ? `@${config.account}` : '');
  };

  shell.registerRefresh(fill);
  fill(store.get());

  if (!ipc) {
    byId('live-unavailable').hidden = false;
    for (const button of [connect, cancel, disconnect]) button.disabled = true;
    status.textContent = 'Sem live · a demonstração web nunca conecta uma conta real';
    return { fill };
  }

  /** @param {LiveStatus} live */
  const paint = (live) => {
    status.textContent = describeLiveStatus(live);
    cancel.disabled = !BUSY_STATES.includes(live.state);
    disconnect.disabled = live.state === 'disconnected';
    status.classList.toggle('error', live.state === 'error');
    status.classList.toggle('ok', live.state === 'connected');
  };

  const live = createLiveSession({
    transport: createShellLiveTransport(ipc),
    onChange: paint,
    onLog: (event) => shell.setStatus(`ponte: ${event?.message ?? ''}`, { tab: 'conexao' }),
  });

  connect.addEventListener('click', async () => {
    const typed = account.value;
    const { handle } = normalizeAccount(typed);
    const result = await live.connect(typed);
    if (result && result.ok && handle) {
      await store.save({ ...store.get(), account: handle });
      tracker.set(account, `@${handle}`, { force: true });
    }
  });
  const stop = () => { live.disconnect(); };
  cancel.addEventListener('click', stop);
  disconnect.addEventListener('click', stop);

  Promise.resolve()
    .then(() => ipc.invoke('startup_request'))
    .then((handle) => {
      if (typeof handle !== 'string' || !handle) return;
      account.value = `@${handle}`;
      status.textContent = `aberto com @${handle} · confira e clique em Conectar`;
    })
    .catch(() => {});

  return { fill, live };
}
