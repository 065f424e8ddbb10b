// The installable web app: the pass-through service worker, registered only in a browser. Inside the
// native shell the overlay already is a native app.
import { SHELL_GLOBAL } from './storage/shellIpc.mjs';

export const SERVICE_WORKER_URL = '/sw.js';

export function shouldRegisterPwa(serviceWorker, inShell) {
  return Boolean(serviceWorker) && typeof serviceWorker.register === 'function' && !inShell;
}

export function registerPwa(env = globalThis) {
  const serviceWorker = env?.navigator?.serviceWorker;
  const inShell = Boolean(env?.[SHELL_GLOBAL]);
  if (!shouldRegisterPwa(serviceWorker, inShell)) return false;
  try {
    Promise.resolve(serviceWorker.register(SERVICE_WORKER_URL)).catch(() => {});
  } catch {
    return false;
  }
  return true;
}
