// The live transport over the shell bridge: the three agent commands of the native shell and the
// `live:event` broadcast that carries every line the agent prints.

/** @import { LiveTransport } from '../../../types/live' */
/** @import { ShellIpc } from '../../../types/shell' */

export const LIVE_EVENT = 'live:event';

/** @param {unknown} ipc */
function describeBridge(ipc) {
  if (ipc === null) return 'null';
  if (ipc === undefined) return 'undefined';
  if (typeof ipc === 'object' || typeof ipc === 'function') return `objeto com chaves [${Object.keys(ipc).join(', ')}]`;
  return String(ipc);
}

/**
 * @param {ShellIpc} ipc
 * @returns {LiveTransport}
 */
export function createShellLiveTransport(ipc) {
  if (!ipc || typeof ipc.invoke !== 'function' || typeof ipc.listen !== 'function') {
    throw new Error(`ipc esperado com invoke() e listen(); recebido ${describeBridge(ipc)}`);
  }
  return {
    // async, so a bridge that throws at once still reaches the caller as a rejection
    start: async () => ipc.invoke('live_agent_start', {}),
    send: async (line) => ipc.invoke('live_agent_send', { command: line }),
    stop: async () => ipc.invoke('live_agent_stop', {}),
    onEvent: async (callback) =>
      ipc.listen(LIVE_EVENT, (event) => {
        const payload = event && typeof event === 'object' ? event.payload : undefined;
        callback(payload === undefined || payload === null ? '' : payload);
      }),
  };
}
