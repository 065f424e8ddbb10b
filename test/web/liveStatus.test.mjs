import test from 'node:test';
import assert from 'node:assert/strict';
import {
  LIVE_LABELS, LIVE_PILL_CLASS, applyLiveEvent, describeLiveStatus, describeTransportError, initialLiveStatus,
} from '../../web/js/liveStatus.mjs';
import { LIVE_STATES, parseAgentEvent } from '../../web/js/liveProtocol.mjs';
import { LIVE_EVENT, createShellLiveTransport } from '../../web/js/storage/shellLiveTransport.mjs';

const status = (fields) => ({ ...initialLiveStatus(), ...fields });

test('every state has a label and a pill class; the initial status is fresh each time', () => {
  for (const state of LIVE_STATES) {
    assert.equal(typeof LIVE_LABELS[state], 'string');
    assert.ok(['off', 'pending', 'on', 'error'].includes(LIVE_PILL_CLASS[state]));
  }
  const a = initialLiveStatus();
  assert.deepEqual(Object.keys(a), ['state', 'account', 'message', 'action', 'attempt', 'retryInMs', 'sessionId', 'roomId']);
  a.state = 'connected';
  assert.equal(initialLiveStatus().state, 'disconnected');
});

test('the reducer folds state and error events and ignores the rest', () => {
  const live = applyLiveEvent(initialLiveStatus(), parseAgentEvent(
    '{"type":"state","state":"connected","account":"ana","sessionId":"live-1","roomId":"7001"}',
  ));
  assert.deepEqual(live, status({ state: 'connected', account: 'ana', sessionId: 'live-1', roomId: '7001' }));
  // Empty ids keep the previous ones, so a disconnected event without ids leaves them in place.
  const again = applyLiveEvent(live, parseAgentEvent('{"type":"state","state":"connected"}'));
  assert.equal(again.sessionId, 'live-1');
  assert.equal(applyLiveEvent(live, parseAgentEvent('{"type":"state","state":"disconnected"}')).roomId, '7001');

  const failed = applyLiveEvent(live, { type: 'error', message: 'm', action: 'a', code: 'sem-live' });
  assert.deepEqual(failed, status({
    state: 'error', account: 'ana', message: 'm', action: 'a', sessionId: 'live-1', roomId: '7001', code: 'sem-live',
  }));
  assert.equal(applyLiveEvent(live, { type: 'error' }).code, 'erro');
  // A later state ends the error: its code and action go.
  const retry = applyLiveEvent(failed, parseAgentEvent('{"type":"state","state":"waiting-live","retryInMs":5000}'));
  assert.equal(retry.code, undefined);
  assert.equal(retry.action, '');
  assert.equal(retry.retryInMs, 5000);

  for (const event of [undefined, null, { type: 'gift', id: 'g' }, { type: 'log', message: 'x' }, { type: 'catalog' }]) {
    assert.equal(applyLiveEvent(live, event), live);
  }
  // A protocol error becomes the error state with its own code.
  assert.equal(applyLiveEvent(live, parseAgentEvent('oi')).code, 'json-invalido');
});

test('the status sentence', () => {
  const cases = [
    [initialLiveStatus(), 'Sem live'],
    [status({ state: 'connecting', account: 'ana', attempt: 2 }), 'Conectando · @ana · tentativa 2'],
    [status({ state: 'waiting-live', account: 'ana', retryInMs: 15000 }), 'Aguardando live · @ana · nova tentativa em 15s'],
    [status({ state: 'waiting-live', retryInMs: 2500 }), 'Aguardando live · nova tentativa em 3s'],
    [status({ state: 'waiting-live', retryInMs: 0 }), 'Aguardando live'],
    [status({ state: 'connecting', retryInMs: 9000 }), 'Conectando'],
    [status({ state: 'error', account: 'ana', message: 'm', action: 'a' }), 'Erro na conexão · @ana · m · — a'],
    [status({ state: 'connected', message: 'sala aberta' }), 'Ao vivo · sala aberta'],
    [status({ state: 'mystery' }), 'mystery'],
  ];
  for (const [s, text] of cases) assert.equal(describeLiveStatus(s), text);
});

test('a failed native command is explained by its text, message or data', () => {
  const cases = [
    ['  falhou  ', 'falhou'],
    [new Error('sem agente'), 'sem agente'],
    [{ message: 'undefined', data: 'dados' }, 'dados'],
    [{ message: '  ', data: ' ' }, 'erro sem mensagem; recebido object'],
    [null, 'erro sem mensagem; recebido vazio'],
    [undefined, 'erro sem mensagem; recebido vazio'],
    [5, 'erro sem mensagem; recebido number'],
    [false, 'erro sem mensagem; recebido boolean'],
    ['   ', 'erro sem mensagem; recebido string'],
  ];
  for (const [error, text] of cases) assert.equal(describeTransportError(error), text, String(error));
});

test('the shell transport maps its operations to the agent commands and the live event', async () => {
  const calls = [];
  const listeners = [];
  const ipc = {
    invoke: async (command, args) => { calls.push([command, args]); return null; },
    listen: async (event, callback) => { listeners.push([event, callback]); return () => {}; },
  };
  const transport = createShellLiveTransport(ipc);
  await transport.start();
  await transport.send('{"type":"ping"}');
  await transport.stop();
  assert.deepEqual(calls, [
    ['live_agent_start', {}], ['live_agent_send', { command: '{"type":"ping"}' }], ['live_agent_stop', {}],
  ]);
  const lines = [];
  assert.equal(typeof await transport.onEvent((line) => lines.push(line)), 'function');
  assert.equal(listeners[0][0], LIVE_EVENT);
  listeners[0][1]({ event: LIVE_EVENT, payload: '{"type":"log"}' });
  listeners[0][1]({ event: LIVE_EVENT });
  assert.deepEqual(lines, ['{"type":"log"}', '']);

  const throwing = createShellLiveTransport({ invoke: () => { throw new Error('x'); }, listen: () => {} });
  await assert.rejects(throwing.start(), { message: 'x' });
});

test('a transport without a usable bridge is refused at creation', () => {
  const prefix = 'ipc esperado com invoke() e listen(); recebido ';
  assert.throws(() => createShellLiveTransport(null), { message: `${prefix}null` });
  assert.throws(() => createShellLiveTransport(), { message: `${prefix}undefined` });
  assert.throws(() => createShellLiveTransport({ invoke() {}, emit() {} }), { message: `${prefix}objeto com chaves [invoke, emit]` });
});
