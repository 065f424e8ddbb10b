// One decision for every page: inside the shell the desktop port, in a plain browser the demonstration's.
import { createDesktopConfigStorage } from './desktopConfigStorage.mjs';
import { createLocalConfigStorage } from './localConfigStorage.mjs';

function defaultArea() {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined; // some browsers throw here when storage is blocked
  }
}

/**
 * @param {{ ipc?: import('../../../types/shell').ShellIpc | null, area?: unknown, key?: string }} [options]
 * @returns {import('../../../types/shell').ConfigStoragePort}
 */
export function chooseConfigStorage({ ipc = null, area, key } = {}) {
  if (ipc) return createDesktopConfigStorage(ipc);
  return createLocalConfigStorage(area === undefined ? defaultArea() : area, key);
}
