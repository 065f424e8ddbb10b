// The installable web app: the pass-through service worker, registered only in a browser. Inside the
// native shell the overlay already is a native app.
import { SHELL_GLOBAL } from './storage/shellIpc.mjs';

export const SERVICE_WORKER_URL = '/sw.js';

/**
 * @param {{ register?: unknown } | null | undefined} serviceWorker
 * @param {boolean} inShell
 */
export function shouldRegisterPwa(serviceWorker, inShell) {
  return Boolean(serviceWorker) && typeof serviceWorker?.register === 'function' && !inShell;
}

/**
 * @param {{ navigator?: { serviceWorker?: { register?: unknown } }, [SHELL_GLOBAL]?: unknown } | null} [env]
 *   the page's global scope
 */
export function registerPwa(env = globalThis) {
  const serviceWorker = env?.navigator?.serviceWorker;
  const inShell = Boolean(env?.[SHELL_GLOBAL]);
  if (!shouldRegisterPwa(serviceWorker, inShell)) return false;
  try {
    const container = /** @type {{ register: (url: string) => unknown }} checked above */ (serviceWorker);
    Promise.resolve(container.register(SERVICE_WORKER_URL)).catch(() => {});
  } catch {
    return false;
  }
  return true;
}
