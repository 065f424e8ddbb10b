// The page's only way to the native shell: a thin wrapper over the bridge global the shell injects into every
// page. Null in a plain browser, which is how a page knows it runs as the browser demonstration.

/** @import { ShellBridgeGlobal, ShellIpc } from '../../../types/shell' */

const FILE_SCHEME_ORIGIN = 'zunivo-file://localhost';
// The global the shell injects at document start; its presence is how a page knows it runs inside.
export const SHELL_GLOBAL = '__ZUNIVO_SHELL__';

// A failed command rejects with its one error text; callers read it as `error.message`.
/** @param {any} failure anything thrown or rejected */
function asError(failure) {
  if (failure instanceof Error) return failure;
  if (typeof failure === 'string') return new Error(failure);
  if (failure && typeof failure.message === 'string') return new Error(failure.message);
  return new Error(String(failure));
}

/**
 * @template T
 * @param {() => T} call
 * @returns {Promise<Awaited<T>>}
 */
function settle(call) {
  try {
    return Promise.resolve(call()).catch((failure) => Promise.reject(asError(failure)));
  } catch (failure) {
    return Promise.reject(asError(failure));
  }
}

/**
 * @param {ShellBridgeGlobal | null | undefined} [bridge]
 * @returns {ShellIpc | null}
 */
export function shellIpc(bridge = globalThis.window?.[SHELL_GLOBAL] ?? globalThis[SHELL_GLOBAL]) {
  if (!bridge || typeof bridge.invoke !== 'function') return null;

  return {
    invoke: (command, args = {}) => settle(() => bridge.invoke(command, args ?? {})),
    emit: (event, payload = null) =>
      typeof bridge.emit === 'function'
        ? settle(() => /** @type {Required<ShellBridgeGlobal>} */ (bridge).emit(event, payload))
        : Promise.reject(new Error('o app desktop não oferece eventos')),
    listen: (event, callback) =>
      typeof bridge.listen === 'function'
        ? settle(() => /** @type {Required<ShellBridgeGlobal>} */ (bridge).listen(event, callback)).then((unlisten) =>
            typeof unlisten === 'function' ? /** @type {() => unknown} */ (unlisten) : () => {},
          )
        : Promise.reject(new Error('o app desktop não oferece eventos')),
    convertFileSrc: (path) => {
      if (typeof bridge.convertFileSrc === 'function') return bridge.convertFileSrc(path);
      const encoded = String(path).split('/').map(encodeURIComponent).join('/');
      return FILE_SCHEME_ORIGIN + (encoded.startsWith('/') ? encoded : `/${encoded}`);
    },
    version: async () => {
      if (typeof bridge.version !== 'function') return '';
      try {
        const text = await bridge.version();
        return typeof text === 'string' ? text : '';
      } catch {
        return '';
      }
    },
  };
}
