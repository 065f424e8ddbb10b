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
  const cases = [
    [answer(200, '{"round":null}'), { ok: true, status: 200, data: { round: null }, error: '', failure: null }],
    [answer(409, '{"error":"sessão encerrada"}'),
      { ok: false, status: 409, data: { error: 'sessão encerrada' }, error: 'sessão encerrada', failure: 'http' }],
    [answer(400, '{}'), { ok: false, status: 400, data: {}, error: 'HTTP 400', failure: 'http' }],
    [answer(502, '<html>Bad Gateway</html>'), { ok: false, status: 502, data: null, error: 'HTTP 502', failure: 'http' }],
    [answer(200, '<html>oi</html>'),
      { ok: false, status: 200, data: null, error: 'resposta do servidor não é JSON (HTTP 200)', failure: 'json' }],
    [failing('TypeError', 'Failed to fetch'),
      { ok: false, status: 0, data: null, error: 'sem conexão com o servidor (Failed to fetch)', failure: 'network' }],
    [failing('TimeoutError', 'signal timed out'), {
      ok: false, status: 0, data: null, error: 'o servidor não respondeu a tempo (signal timed out)', failure: 'network',
    }],
  ];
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
