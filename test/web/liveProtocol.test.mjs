import test from 'node:test';
import assert from 'node:assert/strict';
import {
  COMMAND_TYPES, EVENT_TYPES, LIVE_STATES, MAX_LINE_CHARS,
  encodeCommand, parseAgentEvent, parseCommandLine, sanitizeDiagnostic,
} from '../../web/js/liveProtocol.mjs';
import { seededRandom as seeded } from './seededRandom.mjs';

const ACTION = 'Reinicie o app e tente conectar de novo';
const TYPE_MESSAGE = 'comando esperado com type em connect, disconnect, ping, catalog; recebido';

test('constants are the protocol vocabulary', () => {
  assert.deepEqual(LIVE_STATES, ['disconnected', 'validating', 'waiting-live', 'connecting', 'connected', 'error']);
  assert.deepEqual(COMMAND_TYPES, ['connect', 'disconnect', 'ping', 'catalog']);
  assert.deepEqual(EVENT_TYPES, ['state', 'gift', 'catalog', 'error', 'log']);
  assert.equal(MAX_LINE_CHARS, 8000);
});

test('commands encode to compact lines, dropping every other member', () => {
  const cases = [
    [{ type: 'connect', account: '@ana' }, '{"type":"connect","account":"ana"}'],
    [{ type: 'connect', account: '  @Ana.Souza ', extra: 1 }, '{"type":"connect","account":"Ana.Souza"}'],
    [{ type: 'ping', account: 'x', n: 2 }, '{"type":"ping"}'],
    [{ type: 'disconnect' }, '{"type":"disconnect"}'],
    [{ type: 'catalog', gifts: [] }, '{"type":"catalog"}'],
  ];
  for (const [command, line] of cases) assert.equal(encodeCommand(command), line);
});

test('bad commands fail with the protocol and account messages', () => {
  const cases = [
    [{ type: 'connect' }, '@ obrigatório para conectar; recebido vazio. Informe o @ da live no painel'],
    [{ type: 'connect', account: '@' }, '@ obrigatório para conectar; recebido vazio. Informe o @ da live no painel'],
    [{ type: 'connect', account: 'a' }, '@ esperado com 2 a 24 caracteres; recebido "a"'],
    [{ type: 'connect', account: 'ana souza' },
      '@ esperado com letras, números, ponto ou sublinhado (sem espaço); recebido "ana souza"'],
    [{ type: 'connect', account: 42 }, '@ esperado como texto; recebido 42'],
    [{ type: 'start', x: [1] }, `${TYPE_MESSAGE} {"type":"start","x":[1]}`],
    [undefined, `${TYPE_MESSAGE} undefined`],
    [null, `${TYPE_MESSAGE} null`],
    [['connect'], `${TYPE_MESSAGE} ["connect"]`],
    ['{"type":"ping"}', `${TYPE_MESSAGE} "{\\"type\\":\\"ping\\"}"`],
  ];
  for (const [command, message] of cases) {
    assert.throws(() => encodeCommand(command), { message }, JSON.stringify(command));
  }
});

const protocolError = (code, message) => ({ type: 'error', code, message, action: ACTION });

test('agent lines that are not events become protocol errors', () => {
  const long = 'x'.repeat(200);
  const cases = [
    ['', 'linha-vazia', 'linha esperada não vazia; recebido ""'],
    ['   \t ', 'linha-vazia', 'linha esperada não vazia; recebido "   \\t "'],
    [null, 'linha-vazia', 'linha esperada não vazia; recebido null'],
    [42, 'linha-vazia', 'linha esperada não vazia; recebido 42'],
    ['oi', 'json-invalido', 'linha esperada como JSON; recebido oi'],
    [long, 'json-invalido', `linha esperada como JSON; recebido ${'x'.repeat(160)}…`],
    ['{"type":"state",}', 'json-invalido', 'linha esperada como JSON; recebido {"type":"state",}'],
    ['[1]', 'evento-desconhecido', 'evento esperado com type em state, gift, catalog, error, log; recebido [1]'],
    ['"state"', 'evento-desconhecido', 'evento esperado com type em state, gift, catalog, error, log; recebido "state"'],
    ['null', 'evento-desconhecido', 'evento esperado com type em state, gift, catalog, error, log; recebido null'],
    ['{"type":"chat"}', 'evento-desconhecido',
      'evento esperado com type em state, gift, catalog, error, log; recebido {"type":"chat"}'],
    ['{"type":["state"]}', 'evento-desconhecido',
      'evento esperado com type em state, gift, catalog, error, log; recebido {"type":["state"]}'],
    ['{"type":"state","state":"online"}', 'estado-desconhecido',
      'estado esperado em disconnected, validating, waiting-live, connecting, connected, error; recebido "online"'],
    ['{"type":"state"}', 'estado-desconhecido',
      'estado esperado em disconnected, validating, waiting-live, connecting, connected, error; recebido undefined'],
  ];
  for (const [line, code, message] of cases) {
    assert.deepEqual(parseAgentEvent(line), protocolError(code, message), JSON.stringify(line));
  }
});

test('a state line is rebuilt field by field', () => {
  const empty = { type: 'state', state: 'connected', account: '', message: '', attempt: 0, retryInMs: 0, sessionId: '', roomId: '' };
  assert.deepEqual(parseAgentEvent('{"type":"state","state":"connected"}'), empty);
  assert.deepEqual(
    parseAgentEvent('  {"type":"state","state":"connected","roomId":7,"attempt":"2","retryInMs":1.5,"extra":true}\r'),
    empty,
  );
  assert.deepEqual(
    parseAgentEvent(JSON.stringify({
      type: 'state', state: 'connecting', account: 'ana', message: 'tentando\n  cookie=abc', attempt: 3.0,
      retryInMs: 15000, sessionId: 'live-1', roomId: '7001',
    })),
    {
      type: 'state', state: 'connecting', account: 'ana', message: 'tentando cookie=[redigido]', attempt: 3,
      retryInMs: 15000, sessionId: 'live-1', roomId: '7001',
    },
  );
});

test('gift and catalog lines pass with exactly their members', () => {
  const gift = {
    type: 'gift', id: 'g1', giftId: '5655', name: 'Rosa', units: 3, repeatEnd: false, viewer: 'ana',
    viewerId: null, roomId: '7001', sessionId: 'live-1', account: 'ana', timestamp: 1700000000000, odd: { a: 1 },
  };
  assert.deepEqual(parseAgentEvent(JSON.stringify(gift)), gift);
  const catalog = { type: 'catalog', gifts: [{ giftId: 1, name: 'Rosa' }], collectedAt: 1700000000000 };
  assert.deepEqual(parseAgentEvent(JSON.stringify(catalog)), catalog);
});

test('error and log lines keep their members with their texts cleaned', () => {
  assert.deepEqual(
    parseAgentEvent('{"type":"error","code":"sem-live","message":"falhou token=abc","action":"tente\\nde novo","n":1}'),
    { type: 'error', code: 'sem-live', message: 'falhou token=[redigido]', action: 'tente de novo', n: 1 },
  );
  assert.deepEqual(parseAgentEvent('{"type":"log","message":"ok"}'), { type: 'log', message: 'ok' });
});

test('command lines are read for the agent without checking the account', () => {
  assert.deepEqual(parseCommandLine('{"type":"connect","account":"a b"}'), { type: 'connect', account: 'a b' });
  assert.deepEqual(parseCommandLine('{"type":"ping"}\r'), { type: 'ping' });
  assert.deepEqual(
    parseCommandLine('{"type":"gift"}'),
    protocolError('comando-desconhecido', `${TYPE_MESSAGE} {"type":"gift"}`),
  );
  assert.equal(parseCommandLine('').code, 'linha-vazia');
  assert.equal(parseCommandLine('{').code, 'json-invalido');
  assert.equal(parseCommandLine('[]').code, 'comando-desconhecido');
});

test('sanitising removes secrets with each pattern and keeps the rest on one line', () => {
  const cases = [
    ['cookie=abc123', 'cookie=[redigido]'],
    ['sessionid: xyz; path=/', 'sessionid=[redigido]; path=/'],
    ['{"sessionId":"s1","cookie":"c=1"}', '{"sessionId"=[redigido],"cookie"=[redigido]}'],
    ['js_api_token=AbC;x', 'js_api_token=[redigido];x'],
    ['linha um\n\nlinha  dois\t fim ', 'linha um linha dois fim'],
    ['Session_Token = "q1", ok', 'Session_Token=[redigido], ok'],
    ['design=azul', 'design=[redigido]'],
    ['SIGNATURE:abc def', 'SIGNATURE=[redigido] def'],
    // Quoted values go whole, spaces included; every pair of a cookie header goes.
    ['token = "a b c" fim', 'token=[redigido] fim'],
    ['{"token":"x\\"y z","n":1}', '{"token"=[redigido],"n":1}'],
    ['{"signature":12345}', '{"signature"=[redigido]}'],
    ['Cookie: sid_tt=abc; ttwid=def\nseguinte', 'Cookie=[redigido]; ttwid=[redigido] seguinte'],
    ['sessionid\u00a0=\u2003xyz', 'sessionid=[redigido]'],
    ['nada a esconder', 'nada a esconder'],
    [undefined, ''],
    [null, ''],
    [12, '12'],
  ];
  for (const [text, expected] of cases) assert.equal(sanitizeDiagnostic(text), expected, JSON.stringify(text));
  assert.equal(sanitizeDiagnostic('a'.repeat(9000)).length, 8000);
  assert.equal(sanitizeDiagnostic('abcdef', 3), 'abc');
  // Cleaning twice changes nothing, so texts can be cleaned at every boundary.
  for (const [text] of cases) assert.equal(sanitizeDiagnostic(sanitizeDiagnostic(text)), sanitizeDiagnostic(text));
});

test('a secret in a line that is not an event is not quoted in the protocol error', () => {
  const event = parseAgentEvent('Error: request failed cookie=abc123 sessionid=zzz9');
  assert.equal(event.code, 'json-invalido');
  assert.equal(event.message, 'linha esperada como JSON; recebido Error: request failed cookie=[redigido] sessionid=[redigido]');
  const state = parseAgentEvent('{"type":"state","state":"token=abc123"}');
  assert.equal(state.code, 'estado-desconhecido');
  assert.ok(!state.message.includes('abc123'), state.message);
});

test('huge and control-character lines become events or protocol errors', () => {
  const huge = `{"type":"log","message":"${'y'.repeat(2_000_000)}"}`;
  assert.equal(parseAgentEvent(huge).message.length, 8000);
  assert.equal(parseAgentEvent('z'.repeat(2_000_000)).message.length, 'linha esperada como JSON; recebido '.length + 161);
  assert.equal(parseAgentEvent('{"type":"log","message":"a\u0000b"}').code, 'json-invalido');
  assert.equal(parseAgentEvent('\u001b[31m{"type":"log"}').code, 'json-invalido');
  assert.deepEqual(parseAgentEvent('{"type":"log","message":"a\\u0000b"}'), { type: 'log', message: 'a\u0000b' });
  assert.equal(parseAgentEvent('['.repeat(100_000)).code, 'json-invalido');
  assert.equal(parseAgentEvent(`${'['.repeat(50_000)}${']'.repeat(50_000)}`).code, 'evento-desconhecido');
  const deepState = `{"type":"state","state":${'['.repeat(20_000)}${']'.repeat(20_000)}}`;
  assert.equal(parseAgentEvent(deepState).code, 'estado-desconhecido');
  // Long runs of backslashes, quotes or blanks after a secret word are read once, not once per place.
  for (const run of ['\\', '"', ' ', '\\t', '\\"']) {
    const line = `token ${run.repeat(200_000)} token=x`;
    assert.equal(parseAgentEvent(line).code, 'json-invalido');
    assert.ok(sanitizeDiagnostic(line).endsWith('token=[redigido]') || sanitizeDiagnostic(line).length === 8000);
  }
});

test('fuzz: 100,000 random lines never make the parser throw', () => {
  const random = seeded(20261216);
  const pieces = [
    '{', '}', '[', ']', '"', ':', ',', '\\', ' ', '\n', '\r', '\t', '\u0000', '\u001b', 'null', 'true', '1e999',
    '-0', '"type"', '"state"', '"gift"', '"error"', '"log"', '"catalog"', '"connected"', '"message"', '"attempt"',
    '"__proto__"', 'cookie=', 'token:', '\ud800', 'é', '🎉', '\u2028', '0.5', '"roomId"', '{"type":"state","state":',
  ];
  const kinds = new Set();
  for (let i = 0; i < 100_000; i += 1) {
    const n = Math.floor(random() * 24);
    let line = '';
    for (let j = 0; j < n; j += 1) {
      line += random() < 0.7
        ? pieces[Math.floor(random() * pieces.length)]
        : String.fromCharCode(Math.floor(random() * 0x3000));
    }
    const event = parseAgentEvent(line);
    assert.ok(EVENT_TYPES.includes(event.type), line);
    kinds.add(event.type === 'error' ? event.code : event.type);
    if (event.type === 'error') assert.equal(typeof event.message, 'string');
  }
  // The stream reached every refusal, so the fuzz is not stuck in one branch.
  for (const code of ['linha-vazia', 'json-invalido', 'evento-desconhecido', 'estado-desconhecido']) {
    assert.ok(kinds.has(code), code);
  }
});
