// The desktop storage port: config.json in the app-data folder, reached through the shell's commands, and
// the `config:changed` announcement the shell broadcasts to every window after each save.

/** @import { ConfigStoragePort, ShellIpc } from '../../../types/shell' */

export const CONFIG_CHANGED_EVENT = 'config:changed';

/** @param {unknown} value */
function compactJson(value) {
  try {
    return JSON.stringify(value ?? null) ?? String(value);
  } catch {
    return String(value);
  }
}

/**
 * @param {ShellIpc} ipc
 * @returns {ConfigStoragePort & { watch: NonNullable<ConfigStoragePort['watch']> }}
 */
export function createDesktopConfigStorage(ipc) {
  if (!ipc || typeof ipc.invoke !== 'function' || typeof ipc.listen !== 'function') {
    throw new Error(`ipc esperado com invoke() e listen(); recebido ${compactJson(ipc)}`);
  }
  return {
    read: async () => {
      const text = await ipc.invoke('config_load', {});
      return typeof text === 'string' ? text : null;
    },
    write: async (text) => {
      await ipc.invoke('config_save', { contents: text });
    },
    clear: async () => {
      await ipc.invoke('config_reset', {});
    },
    // Registration completes later; stopping before it did must still leave no listener behind.
    watch: (callback) => {
      let cancelled = false;
      /** @type {(() => unknown) | null} */
      let unlisten = null;
      Promise.resolve()
        .then(() =>
          ipc.listen(CONFIG_CHANGED_EVENT, (event) => {
            if (cancelled) return;
            const payload = event && typeof event === 'object' ? event.payload : undefined;
            callback(typeof payload === 'string' ? payload : null);
          }),
        )
        .then(
          (stop) => {
            if (typeof stop !== 'function') return;
            if (cancelled) stop();
            else unlisten = stop;
          },
          () => {}, // a window that cannot listen simply hears no changes
        );
      return () => {
        cancelled = true;
        if (unlisten) {
          const stop = unlisten;
          unlisten = null;
          stop();
        }
      };
    },
    describe: 'config.json no diretório de dados do app',
  };
}
