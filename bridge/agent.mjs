#!/usr/bin/env node
// Zunivo live agent: one JSON command per line on standard input, one JSON event per line on standard
// output, nothing on standard error. The shell forwards every printed line to the pages, which treat
// anything that is not an event as a protocol error, so every diagnostic becomes a log event here.
//
// ZUNIVO_AGENT_SIMULATE=1 runs the same agent on a simulated connection (rehearsal mode);
// ZUNIVO_AGENT_SIMULATE_TICK_MS sets the pace of simulated messages (default 800 ms).
// SIGN_API_KEY, when set, is handed to the connection library for its signing service.
import { createInterface } from 'node:readline';
import { format } from 'node:util';
import { createLiveAgent, DEFAULT_TIMING, LIBRARY_MISSING } from './liveAgent.mjs';
import { createSimulation } from './simulation.mjs';
/** @import { LiveConnection, Schedule } from '../types/agent' */
/** @import { AgentEvent } from '../types/live' */

// Runtime warnings would go to standard error: keep them as log events instead.
process.removeAllListeners('warning');
process.env.DISABLE_ACK_LOG_WARNING ??= '1';

/** @param {AgentEvent} record */
const write = (record) => {
  process.stdout.write(`${JSON.stringify(record)}\n`);
};
// The shell stopped reading (or is gone): nothing can be told any more.
process.stdout.on('error', () => process.exit(0));

/** @type {ReturnType<typeof createLiveAgent> | null} */
let agent = null;
/** @param {...unknown} args */
const logLine = (...args) => {
  const message = format(...args);
  if (agent) agent.log(message);
};
for (const name of /** @type {const} */ (['log', 'info', 'warn', 'error', 'debug', 'trace'])) console[name] = logLine;
process.on('warning', (warning) => logLine(`aviso do Node: ${warning?.message ?? warning}`));
process.on('uncaughtException', (e) => agent?.error('falha-interna', `erro inesperado no agente: ${e?.message ?? e}`, 'Se o problema continuar, reinicie o app'));
process.on('unhandledRejection', (/** @type {any} anything rejected */ e) => logLine(`falha não tratada no agente: ${e?.message ?? e}`));

const simulate = ['1', 'true', 'sim', 'yes'].includes(String(process.env.ZUNIVO_AGENT_SIMULATE ?? '').toLowerCase());
const tickMs = Math.max(1, Number.parseInt(process.env.ZUNIVO_AGENT_SIMULATE_TICK_MS ?? '', 10) || 800);

/** @type {Schedule} */
const schedule = (fn, ms) => {
  const timer = setTimeout(fn, ms);
  return () => clearTimeout(timer);
};

/** @type {typeof import('tiktok-live-connector') | null} */
let library = null;
/**
 * @param {string} account
 * @returns {Promise<LiveConnection>}
 */
async function realConnection(account) {
  if (!library) {
    try {
      library = await import('tiktok-live-connector');
    } catch (/** @type {any} anything thrown */ e) {
      /** @type {Error & { code?: string }} */
      const missing = new Error(e?.message ?? String(e));
      missing.code = LIBRARY_MISSING;
      throw missing;
    }
  }
  /** @type {{ processInitialData: boolean, fetchRoomInfoOnConnect: boolean, enableExtendedGiftInfo: boolean, signApiKey?: string }} */
  const options = { processInitialData: true, fetchRoomInfoOnConnect: true, enableExtendedGiftInfo: false };
  if (process.env.SIGN_API_KEY) options.signApiKey = process.env.SIGN_API_KEY;
  return new library.TikTokLiveConnection(account, options);
}

const simulation = simulate ? createSimulation({ tickMs, schedule }) : null;
agent = createLiveAgent({
  write,
  schedule,
  createConnection: simulation ? simulation.createConnection : realConnection,
  secrets: [process.env.SIGN_API_KEY],
  timing: simulation
    ? { offlineRetryMs: tickMs * 3, backoffMs: [tickMs, tickMs * 2, tickMs * 4] }
    : DEFAULT_TIMING,
});
if (simulation) agent.log('modo ensaio: conexão simulada, nada é enviado ao TikTok');

const input = createInterface({ input: process.stdin, crlfDelay: Infinity, terminal: false });
input.on('line', (line) => agent.handleLine(line));
input.on('close', () => {
  agent.close();
  process.exit(0);
});
