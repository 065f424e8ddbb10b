// Whether an update may be applied now, and what a launcher may hand to the program at start.
// Installing mid-live would end the round, so a running round or an active live always postpones.

/** @type {readonly string[]} */
export const CHANNELS = Object.freeze(['stable', 'beta']);
export const DEFAULT_CHANNEL = 'stable';

const LIVE_BUSY = new Set(['connected', 'connecting', 'waiting-live']);
const HANDLE = /^[A-Za-z0-9._]{2,24}$/;

/** @param {{ liveState?: string, roundStatus?: string, channel?: string }} [state] */
export function updateDecision({ liveState = 'disconnected', roundStatus = 'idle', channel = DEFAULT_CHANNEL } = {}) {
  if (!CHANNELS.includes(channel)) {
    return { allow: false, reason: `canal esperado ${CHANNELS.join(', ')}; recebido ${channel}` };
  }
  if (roundStatus === 'running') {
    return { allow: false, reason: 'rodada em andamento: atualização adiada até o fim da rodada' };
  }
  if (LIVE_BUSY.has(liveState)) {
    return { allow: false, reason: 'live conectada: atualização adiada até desconectar' };
  }
  return { allow: true, reason: `atualização liberada no canal ${channel}` };
}

// Only the public handle travels, checked before it reaches the connection form; never auto-connects.
/** @param {{ account?: unknown }} [request] */
export function launcherRequest({ account } = {}) {
  const trimmed = account === undefined || account === null ? '' : String(account).trim();
  if (!trimmed) return { account: '', autoConnect: false, issues: [] };
  const rest = trimmed.replace(/^@+/, '');
  if (!HANDLE.test(rest)) {
    return {
      account: '',
      autoConnect: false,
      issues: [{
        field: 'account',
        message: '@ recebido pela abertura esperado com 2 a 24 caracteres alfanuméricos, ponto ou sublinhado; recebido '
          + JSON.stringify(trimmed),
      }],
    };
  }
  return { account: rest, autoConnect: false, issues: [] };
}
