// The stage for broadcasting software, in the General tab: its address to copy, the port it listens on,
// and how many mirrors watch. Only the desktop program serves it.
/** @import { ShellIpc } from '../../types/shell' */

/**
 * @typedef {object} MirrorStatus
 * @property {number} port
 * @property {string | null} address
 * @property {number} mirrors
 * @property {string} error
 */

/** @param {number} count */
export function mirrorsText(count) {
  if (!count) return 'Nenhum espelho conectado agora';
  return count === 1 ? '1 espelho conectado' : `${count} espelhos conectados`;
}

/**
 * @param {object} deps
 * @param {ShellIpc | null} deps.ipc
 * @param {Document} [deps.root]
 */
export function mountPalco({ ipc, root = document }) {
  const byId = (/** @type {string} */ id) => root.getElementById(id);
  const address = /** @type {HTMLInputElement} */ (byId('mirror-address'));
  const port = /** @type {HTMLInputElement} */ (byId('mirror-port'));
  const copy = /** @type {HTMLButtonElement} */ (byId('mirror-copy'));
  const save = /** @type {HTMLButtonElement} */ (byId('mirror-port-save'));
  const line = /** @type {HTMLElement} */ (byId('mirror-status'));

  /**
   * @param {string} text
   * @param {'ok' | 'error' | ''} [kind]
   */
  const say = (text, kind = '') => {
    line.textContent = text;
    line.classList.toggle('ok', kind === 'ok');
    line.classList.toggle('error', kind === 'error');
  };

  if (!ipc) {
    for (const control of [address, port, copy, save]) control.disabled = true;
    say('O palco no OBS é servido pelo programa para computador.');
    return { show: () => {} };
  }

  /** @param {MirrorStatus | null} status */
  const show = (status) => {
    if (!status || typeof status !== 'object') return; // a host without the stage server answers nothing
    address.value = status.address ?? '';
    if (root.activeElement !== port) port.value = String(status.port);
    copy.disabled = !status.address;
    if (status.error) say(status.error, 'error');
    else say(mirrorsText(status.mirrors));
  };

  copy.addEventListener('click', async () => {
    if (!address.value) return;
    try {
      await navigator.clipboard.writeText(address.value);
    } catch {
      // the web view may refuse the clipboard API: the selected field is copied instead
      address.select();
      if (!root.execCommand('copy')) {
        say('Não foi possível copiar: selecione o endereço e copie com Ctrl+C.', 'error');
        return;
      }
    }
    say('Endereço copiado', 'ok');
  });

  const changePort = async () => {
    try {
      show(/** @type {MirrorStatus} */ (await ipc.invoke('mirror_set_port', { port: port.value.trim() })));
      say(`Palco no OBS agora na porta ${port.value.trim()}: atualize o endereço no OBS.`, 'ok');
    } catch (error) {
      say(error instanceof Error ? error.message : String(error), 'error');
    }
  };
  save.addEventListener('click', changePort);
  port.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') changePort();
  });

  ipc.listen('mirror:status', ({ payload }) => show(/** @type {MirrorStatus} */ (payload))).catch(() => {});
  ipc.invoke('mirror_status').then((status) => show(/** @type {MirrorStatus} */ (status)), () => {});
  return { show };
}
