import { test } from 'node:test';
import assert from 'node:assert/strict';
import { requestJson } from '../../web/js/voteServer.mjs';

// Answers as the browser's fetch would, from a status and a body text.
const answer = (status, text) => async () => ({
  status,
  ok: status >= 200 && status < 300,
  json: async () => JSON.parse(text),
});
const failing = (name, message) => async () => {
  const error = new Error(message);
  error.name = name;
  throw error;
};

test('every outcome of a request comes back as a record, failures in Portuguese', async () => {
  const offline = 'Sem conexão com o servidor. Confira a sua internet e tente de novo.';
  const cases = [
    [answer(200, '{"round":null}'), { ok: true, status: 200, data: { round: null }, error: '', detail: '', failure: null }],
    [answer(409, '{"error":"sessão encerrada"}'), {
      ok: false, status: 409, data: { error: 'sessão encerrada' }, error: 'sessão encerrada', detail: '', failure: 'http',
    }],
    // a field name from the server is only the detail
    [answer(400, '{"error":"voterName esperado nome de 1 a 40 caracteres; recebido \\"   \\""}'), {
      ok: false, status: 400, data: { error: 'voterName esperado nome de 1 a 40 caracteres; recebido "   "' },
      error: 'O servidor não aceitou estes dados. Confira o que foi preenchido.',
      detail: 'voterName esperado nome de 1 a 40 caracteres; recebido "   "', failure: 'http',
    }],
    [answer(400, '{}'), {
      ok: false, status: 400, data: {}, error: 'O servidor recusou o pedido.', detail: 'HTTP 400', failure: 'http',
    }],
    [answer(502, '<html>Bad Gateway</html>'), {
      ok: false, status: 502, data: null, error: 'O servidor está com problemas agora. Tente de novo em instantes.',
      detail: 'HTTP 502', failure: 'http',
    }],
    [answer(200, '<html>oi</html>'), {
      ok: false, status: 200, data: null, error: 'O servidor deu uma resposta que esta página não entende. Tente de novo.',
      detail: 'HTTP 200, não é JSON', failure: 'json',
    }],
    [failing('TypeError', 'Failed to fetch'),
      { ok: false, status: 0, data: null, error: offline, detail: 'Failed to fetch', failure: 'network' }],
    [failing('TimeoutError', 'signal timed out'), {
      ok: false, status: 0, data: null, error: 'O servidor demorou demais para responder. Tente de novo.',
      detail: 'signal timed out', failure: 'network',
    }],
  ];
  // what a person reads never carries the engine's English nor a field name
  for (const [, expected] of cases) assert.doesNotMatch(expected.error, /Failed|fetch|HTTP|voterName|JSON/);
  for (const [fetchImpl, expected] of cases) assert.deepEqual(await requestJson('/api/round', { fetchImpl }), expected);
});

test('a body goes as JSON with its type; a plain request sends none', async () => {
  const seen = [];
  const fetchImpl = async (path, init) => {
    seen.push({ path, method: init.method, headers: init.headers, body: init.body });
    return { status: 200, ok: true, json: async () => ({}) };
  };
  await requestJson('/api/votes', { method: 'POST', body: { urna: 'left', reais: 5 }, fetchImpl });
  await requestJson('/admin/round/close', { method: 'POST', headers: { authorization: 'Bearer t' }, fetchImpl });
  assert.deepEqual(seen, [
    { path: '/api/votes', method: 'POST', headers: { accept: 'application/json', 'content-type': 'application/json' },
      body: '{"urna":"left","reais":5}' },
    { path: '/admin/round/close', method: 'POST', headers: { accept: 'application/json', authorization: 'Bearer t' },
      body: undefined },
  ]);
});
