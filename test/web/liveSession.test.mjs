import test from 'node:test';
import assert from 'node:assert/strict';
import { createLiveSession } from '../../web/js/liveSession.mjs';

const NODE_ACTION = 'O app aberto pelo Finder não acha o Node 22. Atualize o app ou rode npm run dev no projeto.';
const RETRY_ACTION = 'Confira se o app está atualizado e tente de novo';

// A live transport whose agent is scripted by the test: `print` delivers a line to every
// subscriber, `fail` makes the next calls of an operation reject with a text, as native commands do.
function scriptedTransport() {
  const calls = [];
  const subscribers = new Set();
  const failures = {};
  const gate = {};
  const run = async (name, value) => {
    calls.push(value === undefined ? name : [name, value]);
    if (gate[name]) await gate[name];
    if (failures[name]) throw failures[name];
    return null;
  };
  return {
    calls,
    subscribers,
    fail: (name, error) => { failures[name] = error; },
    hold: (name) => {
      let release;
      gate[name] = new Promise((resolve) => { release = resolve; });
      return () => { delete gate[name]; release(); };
    },
    print: (line) => { for (const callback of [...subscribers]) callback(line); },
    start: () => run('start'),
    send: (line) => run('send', line),
    stop: () => run('stop'),
    onEvent: async (callback) => {
      calls.push('onEvent');
      subscribers.add(callback);
      return () => subscribers.delete(callback);
    },
  };
}

test('connect validates the handle before anything is sent', async () => {
  const cases = [
    ['', '@ obrigatório para conectar; recebido vazio.', []],
    ['  @ ', '@ obrigatório para conectar; recebido vazio.', []],
    ['a', '@ esperado com 2 a 24 caracteres; recebido "a"', ['account']],
    ['@ ana', '@ esperado com letras, números, ponto ou sublinhado (sem espaço); recebido "@ ana"', ['account']],
  ];
  for (const [raw, message, fields] of cases) {
    const transport = scriptedTransport();
    const seen = [];
    const session = createLiveSession({ transport, onChange: (s) => seen.push(s) });
    const result = await session.connect(raw);
    assert.equal(result.ok, false);
    assert.deepEqual(result.issues.map((i) => i.field), fields);
    assert.deepEqual(transport.calls, [], 'nothing started or sent');
    assert.equal(session.status().state, 'error');
    assert.equal(session.status().message, message);
    assert.equal(session.status().action, 'Informe o @ da live e tente de novo');
    assert.equal(seen.length, 1);
  }
});

test('connect starts the agent once, sends the command and follows the agent states', async () => {
  const transport = scriptedTransport();
  const seen = [];
  const session = createLiveSession({ transport, onChange: (s) => seen.push(s.state) });
  const pending = session.connect('@ana');
  assert.equal(session.status().state, 'validating', 'before anything is sent');
  assert.equal(session.status().account, 'ana');
  assert.deepEqual(await pending, { ok: true });
  assert.deepEqual(transport.calls, ['start', 'onEvent', ['send', '{"type":"connect","account":"ana"}']]);

  transport.print('{"type":"state","state":"connecting","attempt":2,"account":"ana"}');
  transport.print('{"type":"state","state":"connected","sessionId":"live-1","roomId":"7001"}');
  assert.equal(session.status().sessionId, 'live-1');
  await session.requestCatalog();
  assert.deepEqual(transport.calls.slice(3), [['send', '{"type":"catalog"}']], 'no second start');
  assert.deepEqual(seen, ['validating', 'connecting', 'connected']);
});

test('connecting the same account again after its session ended starts a new attempt', async () => {
  // Each case: the agent line that ended the session of @ana.
  const cases = [
    ['the live ended', '{"type":"state","state":"disconnected","account":"ana","message":"a live de @ana terminou","sessionId":"s-1"}'],
    ['the account was refused',
      '{"type":"error","code":"conta-desconhecida","message":"a conta @ana não foi encontrada no TikTok","action":"Confira o @"}'],
  ];
  for (const [what, ended] of cases) {
    const transport = scriptedTransport();
    const session = createLiveSession({ transport });
    await session.connect('ana');
    transport.print('{"type":"state","state":"connected","account":"ana","sessionId":"s-1"}');
    transport.print(ended);
    assert.deepEqual(await session.connect('@ana'), { ok: true }, what);
    const sent = transport.calls.filter((call) => Array.isArray(call) && call[0] === 'send');
    assert.deepEqual(sent.map(([, line]) => line), Array(2).fill('{"type":"connect","account":"ana"}'), what);
    const { state, account, message, action, code } = session.status();
    assert.deepEqual({ state, account, message, action, code },
      { state: 'validating', account: 'ana', message: '', action: '', code: undefined }, what);
  }
});

test('a connect that cannot reach the agent chooses the action from the cause', async () => {
  const cases = [
    ['falha ao iniciar o agente da live: No such file or directory (os error 2)', 'start', NODE_ACTION],
    ['Node 22 não encontrado no PATH, nvm ou Homebrew. Instale o Node 22 e tente de novo.', 'start', NODE_ACTION],
    ['falha ao enviar o comando: Broken pipe', 'send', RETRY_ACTION],
    ['nodes indisponíveis', 'send', RETRY_ACTION],
  ];
  for (const [cause, step, action] of cases) {
    const transport = scriptedTransport();
    transport.fail(step, cause);
    const session = createLiveSession({ transport });
    assert.deepEqual(await session.connect('ana'), { ok: false });
    assert.equal(session.status().state, 'error');
    assert.equal(session.status().message, `não foi possível falar com o agente da live: ${cause}`);
    assert.equal(session.status().action, action, cause);
  }
});

test('a failed start leaves the session unstarted, so the next command starts again', async () => {
  const transport = scriptedTransport();
  transport.fail('start', 'sem agente');
  const session = createLiveSession({ transport });
  await session.connect('ana');
  transport.fail('start', null);
  assert.deepEqual(await session.connect('ana'), { ok: true });
  assert.deepEqual(transport.calls, ['start', 'start', 'onEvent', ['send', '{"type":"connect","account":"ana"}']]);
});

test('two commands before the first start completed subscribe the line handler once', async () => {
  const transport = scriptedTransport();
  const release = transport.hold('start');
  const gifts = [];
  const session = createLiveSession({ transport, onGift: (g) => gifts.push(g.id) });
  const a = session.connect('ana');
  const b = session.requestCatalog();
  release();
  await Promise.all([a, b]);
  assert.equal(transport.calls.filter((c) => c === 'start').length, 2);
  assert.equal(transport.subscribers.size, 1);
  transport.print('{"type":"gift","id":"g1"}');
  assert.deepEqual(gifts, ['g1']);
});

test('disconnect returns to the initial status even when it was not delivered', async () => {
  const transport = scriptedTransport();
  const session = createLiveSession({ transport });
  await session.connect('ana');
  transport.print('{"type":"error","code":"sem-live","message":"m","action":"a"}');
  assert.equal(session.status().code, 'sem-live');
  transport.fail('send', 'falha ao enviar o comando: Broken pipe');
  assert.deepEqual(await session.disconnect(), { ok: false });
  assert.deepEqual(session.status(), {
    state: 'disconnected', account: '', message: '', action: '', attempt: 0, retryInMs: 0, sessionId: '', roomId: '',
  });
});

test('a catalogue request that is not delivered sets its own error code', async () => {
  const transport = scriptedTransport();
  transport.fail('start', new Error('agente da live não encontrado'));
  const session = createLiveSession({ transport });
  assert.deepEqual(await session.requestCatalog(), { ok: false });
  const s = session.status();
  assert.equal(s.code, 'catalogo-indisponivel');
  assert.equal(s.message, 'não foi possível pedir o catálogo: agente da live não encontrado');
  assert.equal(s.action, 'Confira a conexão com a live e tente de novo');
});

test('a failed catalogue request reads as failed only until the agent answers again', async () => {
  // Each case: what happens after a connected session failed one catalogue request; the status that follows.
  const connected = { state: 'connected', account: 'ana', sessionId: 'live-1' };
  const cases = [
    ['a later request is delivered', (t, s) => s.requestCatalog(), connected],
    ['a catalogue arrives', (t) => t.print('{"type":"catalog","gifts":[],"collectedAt":5}'), connected],
    ['the agent reports a state', (t) => t.print('{"type":"state","state":"waiting-live","account":"ana"}'),
      { state: 'waiting-live', account: 'ana', sessionId: 'live-1' }],
    ['the operator connects again', (t, s) => s.connect('bia'), { state: 'validating', account: 'bia', sessionId: 'live-1' }],
    ['the handle is refused', (t, s) => s.connect('@ x'), { state: 'error', account: 'ana', sessionId: 'live-1' }],
  ];
  for (const [what, next, expected] of cases) {
    const transport = scriptedTransport();
    const session = createLiveSession({ transport });
    await session.connect('ana');
    transport.print('{"type":"state","state":"connected","account":"ana","sessionId":"live-1"}');
    transport.fail('send', 'falha ao enviar o comando: Broken pipe');
    await session.requestCatalog();
    assert.equal(session.status().code, 'catalogo-indisponivel', what);
    transport.fail('send', null);
    await next(transport, session);
    const status = session.status();
    assert.deepEqual({ state: status.state, account: status.account, sessionId: status.sessionId }, expected, what);
    assert.equal(status.code, undefined, what);
  }
});

test('agent lines reach their handler lists in order; only state and error lines touch the status', async () => {
  const transport = scriptedTransport();
  const order = [];
  const session = createLiveSession({
    transport,
    onChange: (s) => order.push(`change:${s.state}`),
    onGift: (g) => order.push(`gift0:${g.id}`),
    onLog: (l) => order.push(`log0:${l.message}`),
    onCatalog: (c) => order.push(`catalog0:${c.gifts.length}`),
  });
  session.onStatus((s) => order.push(`status1:${s.state}`));
  session.onGift((g) => order.push(`gift1:${g.id}`));
  session.onLog(() => { throw new Error('a broken handler'); });
  session.onLog((l) => order.push(`log2:${l.message}`));
  session.onCatalog((c) => order.push(`catalog1:${c.collectedAt}`));
  await session.connect('ana');
  order.length = 0;

  const before = session.status();
  const uncaught = [];
  globalThis.reportError = (error) => uncaught.push(error.message);
  transport.print('{"type":"gift","id":"g1","units":1}');
  transport.print('{"type":"log","message":"ponte ok"}');
  transport.print('{"type":"catalog","gifts":[{"giftId":1}],"collectedAt":5}');
  assert.deepEqual(session.status(), before);
  transport.print('{"type":"state","state":"connected"}');
  transport.print('{"type":"state","state":"connected"}');
  transport.print('não é json');
  delete globalThis.reportError;
  assert.deepEqual(uncaught, ['a broken handler'], 'reported, and the next handler still ran');
  assert.deepEqual(order, [
    'gift0:g1', 'gift1:g1', 'log0:ponte ok', 'log2:ponte ok', 'catalog0:1', 'catalog1:5',
    'change:connected', 'status1:connected', 'change:connected', 'status1:connected',
    'change:error', 'status1:error',
  ]);
  assert.equal(session.status().code, 'json-invalido');
});

test('removing a handler twice removes only that handler', async () => {
  const transport = scriptedTransport();
  const seen = [];
  const session = createLiveSession({ transport });
  const handler = (g) => seen.push(g.id);
  const first = session.onGift(handler);
  session.onGift(handler);
  first();
  first();
  await session.connect('ana');
  transport.print('{"type":"gift","id":"g1"}');
  assert.deepEqual(seen, ['g1']);
});

test('stop ends listening and the agent; a failing stop is ignored', async () => {
  const transport = scriptedTransport();
  const session = createLiveSession({ transport });
  await session.connect('ana');
  transport.fail('stop', 'falha ao encerrar o agente da live: x');
  const before = session.status();
  await session.stop();
  assert.equal(transport.subscribers.size, 0);
  assert.deepEqual(session.status(), before);
  await session.connect('ana');
  assert.deepEqual(transport.calls.filter((c) => c === 'start' || c === 'onEvent'), ['start', 'onEvent', 'start', 'onEvent']);
});

test('an agent that ended by itself is shown, and the next command starts a fresh one', async () => {
  const transport = scriptedTransport();
  const session = createLiveSession({ transport });
  await session.connect('ana');
  transport.print('{"type":"state","state":"connected","sessionId":"s1","roomId":"7"}');
  const notice = {
    type: 'error',
    code: 'agente-parado',
    message: 'o agente da live parou (saiu com o código 1); os presentes da live não chegam mais',
    action: 'Clique em Conectar para iniciar o agente de novo',
  };
  transport.print(JSON.stringify(notice));
  assert.equal(session.status().state, 'error');
  assert.equal(session.status().message, notice.message);
  assert.equal(session.status().action, notice.action);

  transport.fail('start', 'falha ao iniciar o agente da live: x');
  assert.equal((await session.connect('ana')).ok, false);
  transport.fail('start', null);
  assert.equal((await session.connect('ana')).ok, true);
  await session.requestCatalog();
  assert.deepEqual(transport.calls, [
    'start', 'onEvent', ['send', '{"type":"connect","account":"ana"}'],
    'start',
    'start', ['send', '{"type":"connect","account":"ana"}'],
    ['send', '{"type":"catalog"}'],
  ], 'one subscription; a start after the notice and after the failed start only');
});

test('a session without a transport is refused at creation', () => {
  assert.throws(() => createLiveSession({}), /transporte da live esperado/);
  assert.throws(() => createLiveSession(), /transporte da live esperado/);
});
