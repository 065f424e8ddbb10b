import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createLiveAgent, DEFAULT_TIMING, LIBRARY_MISSING } from '../liveAgent.mjs';
import { parseAgentEvent } from '../../web/js/liveProtocol.mjs';
import { normalizeCatalog } from '../../web/js/giftCatalog.mjs';
import {
  fakeLibrary, giftMessage, manualClock, settle, networkError, LION, ROSE,
  UserOfflineError, SignatureRateLimitError, InvalidResponseCompositeError,
} from './fixtures.mjs';

function setup() {
  const clock = manualClock();
  const lib = fakeLibrary();
  const out = [];
  let serial = 0;
  const agent = createLiveAgent({
    write: (record) => out.push(record),
    createConnection: lib.createConnection,
    schedule: clock.schedule,
    now: clock.now,
    newSessionId: () => `sessao-${(serial += 1)}`,
  });
  const send = async (command) => {
    agent.handleLine(typeof command === 'string' ? command : JSON.stringify(command));
    await settle();
  };
  const take = () => out.splice(0, out.length);
  const states = (records) => records.filter((r) => r.type === 'state').map((r) => r.state);
  const gifts = (records) => records.filter((r) => r.type === 'gift');
  return { agent, clock, lib, out, send, take, states, gifts };
}

async function connected(t = setup()) {
  await t.send({ type: 'connect', account: '@ana' });
  t.take();
  return t;
}

test('connect reports validating, waiting-live while offline, connecting and connected under one session', async () => {
  const t = setup();
  t.lib.script.isLive.push(false);
  await t.send({ type: 'connect', account: '  @ana ' });
  let seen = t.take();
  assert.deepEqual(t.states(seen), ['validating', 'waiting-live']);
  assert.deepEqual(seen[1], {
    type: 'state', state: 'waiting-live', account: 'ana', message: '@ana ainda não está ao vivo',
    attempt: 0, retryInMs: 15000, sessionId: 'sessao-1', roomId: '',
  });
  await t.clock.advance(14999);
  assert.equal(t.take().length, 0);
  t.lib.script.connect.push(new UserOfflineError("The requested user isn't online :("));
  await t.clock.advance(1);
  seen = t.take();
  assert.deepEqual(t.states(seen), ['connecting', 'waiting-live'], 'the live closed between the check and the connect');
  await t.clock.advance(15000);
  seen = t.take();
  assert.deepEqual(t.states(seen), ['connecting', 'connected']);
  assert.equal(seen[0].attempt, 1);
  assert.deepEqual(seen[1], {
    type: 'state', state: 'connected', account: 'ana', message: '', attempt: 1, retryInMs: 0,
    sessionId: 'sessao-1', roomId: '7400000000000000001',
  });
  // every line the agent prints is a valid event for the pages
  for (const record of [...seen]) assert.notEqual(parseAgentEvent(JSON.stringify(record)).code, 'evento-desconhecido');
});

test('combo frames count every unit once: end repeated, end missing, duplicates, other groups', async () => {
  const cases = [
    { name: 'frames 1, 2, 3 with the end on the last', frames: [[1, 1, 0], [2, 2, 0], [3, 3, 1]], units: [1, 2, 3], total: 3 },
    { name: 'the end frame repeated', frames: [[1, 1, 0], [2, 2, 0], [3, 3, 1], [4, 3, 1]], units: [1, 2, 3], total: 3 },
    { name: 'the end frame never comes', frames: [[1, 1, 0], [2, 2, 0], [3, 3, 0]], units: [1, 2, 3], total: 3 },
    { name: 'a frame delivered twice', frames: [[1, 1, 0], [1, 1, 0], [2, 2, 1]], units: [1, 2], total: 2 },
    { name: 'a skipped frame still counts through the running count', frames: [[1, 1, 0], [3, 3, 1]], units: [1, 3], total: 3 },
  ];
  for (const c of cases) {
    const t = await connected();
    for (const [msg, repeatCount, repeatEnd] of c.frames) {
      t.made = t.lib.made[0];
      t.made.emit('gift', giftMessage({ msgId: `m${msg}`, repeatCount, repeatEnd, groupId: '1765870000123' }));
    }
    const gifts = t.gifts(t.take());
    assert.deepEqual(gifts.map((g) => g.units), c.units, c.name);
    assert.equal(new Set(gifts.map((g) => g.id)).size, 1, `${c.name}: one id for the combo`);
    // what the pages count: the units beyond those already counted for an id
    const counted = new Map();
    for (const g of gifts) counted.set(g.id, Math.max(counted.get(g.id) ?? 0, g.units));
    assert.equal([...counted.values()].reduce((a, b) => a + b, 0), c.total, c.name);
  }
});

test('combo frames without a group: a repeated end adds nothing, the next combo counts from its start', async () => {
  // [msgId, repeatCount, repeatEnd]; groupId "0" is what the library gives when the combo names no group
  const cases = [
    { name: 'two single taps, each with its end frame', frames: [[1, 1, 0], [2, 1, 1], [3, 1, 0], [4, 1, 1]], ids: 2, total: 2 },
    { name: 'the end frame repeated', frames: [[1, 1, 0], [2, 2, 1], [3, 2, 1]], ids: 1, total: 2 },
    { name: 'a single frame delivered twice before its end', frames: [[1, 1, 0], [2, 1, 0], [3, 1, 1]], ids: 1, total: 1 },
    { name: 'the end never comes and a new combo starts again at 1', frames: [[1, 1, 0], [2, 2, 0], [3, 1, 0], [4, 2, 1]], ids: 2, total: 4 },
  ];
  for (const c of cases) {
    const t = await connected();
    for (const [msg, repeatCount, repeatEnd] of c.frames) {
      t.lib.made[0].emit('gift', giftMessage({ msgId: `u${msg}`, repeatCount, repeatEnd, groupId: '0' }));
    }
    const gifts = t.gifts(t.take());
    const counted = new Map();
    for (const g of gifts) counted.set(g.id, Math.max(counted.get(g.id) ?? 0, g.units));
    assert.equal(counted.size, c.ids, `${c.name}: combos`);
    assert.equal([...counted.values()].reduce((a, b) => a + b, 0), c.total, `${c.name}: units`);
  }
});

test('gift events carry the sender handle, the session, the room and stable ids', async () => {
  const t = await connected();
  const conn = t.lib.made[0];
  conn.emit('gift', giftMessage({ msgId: '9001', gift: LION, handle: 'bia.souza', userId: '7002', repeatCount: 1, repeatEnd: 1 }));
  conn.emit('gift', giftMessage({ msgId: '9002', repeatCount: 1, groupId: '111' }));
  conn.emit('gift', giftMessage({ msgId: '9003', repeatCount: 1, groupId: '222' }));
  conn.emit('gift', giftMessage({ msgId: '9004', userId: '7003', handle: 'caio', repeatCount: 1, groupId: '111' }));
  const [lion, comboA, comboB, otherSender] = t.gifts(t.take());
  assert.deepEqual(lion, {
    type: 'gift', id: '9001', giftId: '6369', name: 'Lion', units: 1, repeatEnd: true, viewer: 'bia.souza',
    viewerId: '7002', roomId: '7400000000000000001', sessionId: 'sessao-1', account: 'ana', timestamp: 1765870000000,
  });
  assert.equal(comboA.name, 'Rose');
  assert.notEqual(comboA.id, comboB.id, 'another group is another combo');
  assert.notEqual(comboA.id, otherSender.id, 'another sender is another combo');
  // the pages' parser passes gift lines on unchanged
  assert.deepEqual(parseAgentEvent(JSON.stringify(lion)), lion);
});

test('a drop reconnects with backoff under the same session, and the replay is not counted again', async () => {
  const t = await connected();
  const conn = t.lib.made[0];
  conn.emit('gift', giftMessage({ msgId: 'a1', repeatCount: 1, groupId: '55' }));
  conn.emit('gift', giftMessage({ msgId: 'a2', repeatCount: 2, groupId: '55' }));
  conn.emit('gift', giftMessage({ msgId: 'n1', gift: LION, repeatEnd: 1 }));
  t.take();
  conn.emit('disconnected', { code: 1006, reason: '' });
  await settle();
  assert.deepEqual(t.take().map((r) => r.type), ['log']);
  // the first retry fails (network), the second succeeds and replays recent messages during the connect
  t.lib.script.connect.push(networkError());
  t.lib.script.connect.push((c) => {
    c.emit('gift', giftMessage({ msgId: 'a1', repeatCount: 1, groupId: '55' }));
    c.emit('gift', giftMessage({ msgId: 'a2', repeatCount: 2, groupId: '55' }));
    c.emit('gift', giftMessage({ msgId: 'n1', gift: LION, repeatEnd: 1 }));
    c.emit('gift', giftMessage({ msgId: 'a3', repeatCount: 3, repeatEnd: 1, groupId: '55' }));
    return { isConnected: true, roomId: '7400000000000000001' };
  });
  await t.clock.advance(1000);
  let seen = t.take();
  assert.deepEqual(seen.map((r) => r.state ?? r.code), ['connecting', 'rede-indisponivel']);
  assert.match(seen[1].action, /internet/);
  await t.clock.advance(2000);
  seen = t.take();
  assert.deepEqual(seen.map((r) => r.state ?? r.type), ['connecting', 'connected', 'gift']);
  assert.equal(seen[1].sessionId, 'sessao-1');
  assert.equal(seen[2].units, 3, 'only the new frame, after the connected state');
  assert.equal(t.lib.made.length, 1);
});

test('stream end and disconnect end the session without retrying', async () => {
  const t = await connected();
  t.lib.made[0].emit('streamEnd', { action: 3 });
  await settle();
  const [ended] = t.take();
  assert.equal(ended.state, 'disconnected');
  assert.equal(ended.message, 'a live de @ana terminou');
  t.lib.made[0].emit('disconnected', { code: 1000 });
  await t.clock.advance(120000);
  assert.deepEqual(t.take(), []);
  assert.equal(t.lib.made[0].calls.connect, 1);

  // a disconnect while waiting for the live cancels the next check
  t.lib.script.isLive.push(false);
  await t.send({ type: 'connect', account: 'bia' });
  t.take();
  await t.send({ type: 'disconnect' });
  assert.deepEqual(t.take().map((r) => [r.state, r.sessionId]), [['disconnected', 'sessao-2']]);
  await t.clock.advance(60000);
  assert.deepEqual(t.take(), []);
  assert.equal(t.lib.made[1].calls.isLive, 1);
});

test('failures become error events the operator can act on', async () => {
  const cases = [
    {
      name: 'signing service limit', fail: new SignatureRateLimitError('[Rate Limited] Too many connections started, try again later.', 30000),
      code: 'limite-assinatura', action: /SIGN_API_KEY/, retryAfter: 30000,
    },
    {
      name: 'network down', fail: networkError(), code: 'rede-indisponivel', action: /internet/, retryAfter: 1000,
    },
    {
      // a long outage: past the end of the backoff list its last pause repeats
      name: 'network down for eight attempts', fail: networkError(), failures: 8,
      code: 'rede-indisponivel', action: /internet/, retryAfter: 60000,
    },
    {
      name: 'unknown account',
      fail: new InvalidResponseCompositeError([new Error('[fetchRoomInfoApiLiveRoute] API Error 19881007 (user_not_found)')]),
      code: 'conta-desconhecida', action: /Confira o @/, retryAfter: null,
    },
    {
      name: 'anything else the library throws', fail: new TypeError("Cannot read properties of undefined (reading 'cursor')"),
      code: 'falha-conexao', action: /tenta de novo/, retryAfter: 1000,
    },
  ];
  for (const c of cases) {
    const t = setup();
    const failures = c.failures ?? 1;
    for (let i = 0; i < failures; i += 1) t.lib.script.connect.push(c.fail);
    await t.send({ type: 'connect', account: 'ana' });
    // the attempts before the last failure, each made when its pause ends
    for (const pause of DEFAULT_TIMING.backoffMs.slice(0, failures - 1)) await t.clock.advance(pause);
    const seen = t.take();
    const error = seen.at(-1);
    assert.equal(error.type, 'error', c.name);
    assert.equal(error.code, c.code, c.name);
    assert.match(error.action, c.action, c.name);
    assert.ok(error.message.length > 0);
    if (c.retryAfter !== null) assert.match(error.message, new RegExp(`nova tentativa em ${c.retryAfter / 1000}s$`), c.name);
    await t.clock.advance((c.retryAfter ?? 600000) - 1);
    assert.equal(t.lib.made[0].calls.connect, failures, `${c.name}: no retry before its time`);
    await t.clock.advance(1);
    assert.equal(t.lib.made[0].calls.connect, c.retryAfter === null ? failures : failures + 1, c.name);
  }
});

test('bad command lines get an error event and change nothing', async () => {
  const t = await connected();
  for (const [line, code] of [
    ['não é json', 'json-invalido'],
    ['', 'linha-vazia'],
    ['{"type":"start"}', 'comando-desconhecido'],
    ['[1,2]', 'comando-desconhecido'],
    ['{"type":"connect"}', 'conta-invalida'],
    ['{"type":"connect","account":"a b"}', 'conta-invalida'],
    ['cookie=abc123 sessionid: xyz', 'json-invalido'],
    ['{"type":"login","token":"t0k3n"}', 'comando-desconhecido'],
  ]) {
    await t.send(line);
    const seen = t.take();
    assert.equal(seen.length, 1, line);
    assert.equal(seen[0].type, 'error', line);
    assert.equal(seen[0].code, code, line);
    // a secret typed into the agent's input is not echoed back
    assert.doesNotMatch(seen[0].message, /abc123|xyz|t0k3n/, line);
  }
  await t.send({ type: 'ping' });
  assert.deepEqual(t.take(), []);
  // the running session is untouched
  t.lib.made[0].emit('gift', giftMessage({ msgId: 'x1', gift: LION }));
  assert.equal(t.gifts(t.take())[0].sessionId, 'sessao-1');
});

test('catalog answers with the gift list the catalogue reads, or says why not', async () => {
  const t = setup();
  await t.send({ type: 'catalog' });
  let [answer] = t.take();
  assert.equal(answer.code, 'catalogo-indisponivel');

  await connected(t);
  await t.send({ type: 'catalog' });
  [answer] = t.take();
  assert.equal(answer.type, 'catalog');
  assert.equal(answer.collectedAt, t.clock.now());
  const read = normalizeCatalog(answer.gifts, { collectedAt: answer.collectedAt });
  assert.deepEqual(read.issues, []);
  assert.deepEqual(read.gifts, [
    { giftId: '5655', name: 'Rose', imageUrl: 'https://example.invalid/rose.png', diamonds: 1 },
    { giftId: '6369', name: 'Lion', imageUrl: 'https://example.invalid/lion.png', diamonds: 29999 },
  ]);

  t.lib.script.gifts.push(networkError());
  await t.send({ type: 'catalog' });
  [answer] = t.take();
  assert.equal(answer.type, 'log', 'a failed collection while live never flips the show to test mode');
  assert.match(answer.message, /catálogo/);
});

test('a connection library that cannot load or throws at any point never crashes the agent', async () => {
  const out = [];
  const clock = manualClock();
  const agent = createLiveAgent({
    write: (r) => out.push(r),
    schedule: clock.schedule,
    now: clock.now,
    createConnection: async () => {
      const e = new Error("Cannot find package 'tiktok-live-connector'");
      e.code = LIBRARY_MISSING;
      throw e;
    },
  });
  agent.handleLine('{"type":"connect","account":"ana"}');
  await settle();
  assert.deepEqual(out.map((r) => r.code ?? r.state), ['validating', 'biblioteca-ausente']);

  // a connection that cannot even be made is a failed attempt: reported, then tried again
  const flaky = fakeLibrary();
  let calls = 0;
  const seen = [];
  const retrying = createLiveAgent({
    write: (r) => seen.push(r),
    schedule: clock.schedule,
    now: clock.now,
    createConnection: async (account) => {
      calls += 1;
      if (calls === 1) throw new TypeError('options is undefined');
      return flaky.createConnection(account);
    },
  });
  retrying.handleLine('{"type":"connect","account":"ana"}');
  await settle();
  assert.deepEqual(seen.map((r) => r.code ?? r.state), ['validating', 'falha-conexao']);
  await clock.advance(1000);
  assert.deepEqual(seen.slice(2).map((r) => r.state), ['connecting', 'connected']);

  const t = setup();
  t.lib.script.isLive.push(() => {
    throw new RangeError('boom');
  });
  await t.send({ type: 'connect', account: 'ana' });
  assert.equal(t.take().at(-1).code, 'falha-conexao');
  // a listener of the library throwing is caught too
  const secret = 'sessionid=abc123; tt-target-idc=x';
  t.lib.script.connect.push(new Error(`cookie rejected ${secret}`));
  await t.clock.advance(1000);
  const error = t.take().at(-1);
  assert.equal(error.code, 'falha-conexao');
  assert.doesNotMatch(error.message, /abc123/, 'messages are sanitised');
});

test('a new connect starts a new session; the same account again keeps the running one', async () => {
  const t = await connected();
  await t.send({ type: 'connect', account: 'ana' });
  assert.deepEqual(t.take().map((r) => [r.state, r.sessionId]), [['connected', 'sessao-1']]);
  await t.send({ type: 'connect', account: 'bia' });
  assert.deepEqual(t.states(t.take()), ['validating', 'connecting', 'connected']);
  assert.equal(t.lib.made[0].calls.disconnect, 1, 'the old connection is closed');
  t.lib.made[0].emit('gift', giftMessage({ msgId: 'old', gift: ROSE }));
  t.lib.made[1].emit('gift', giftMessage({ msgId: 'new', gift: ROSE }));
  const gifts = t.gifts(t.take());
  assert.deepEqual(gifts.map((g) => [g.account, g.sessionId]), [['bia', 'sessao-2']]);
});

test('connecting the same account again after its session ended starts a new session', async () => {
  // Each case: how the session of @ana ended.
  const cases = [
    ['the live ended', async (t) => {
      await connected(t);
      t.lib.made[0].emit('streamEnd', { action: 3 });
    }],
    ['the account was refused', async (t) => {
      t.lib.script.connect.push(new InvalidResponseCompositeError([new Error('API Error 19881007 (user_not_found)')]));
      await t.send({ type: 'connect', account: 'ana' });
    }],
  ];
  for (const [what, end] of cases) {
    const t = setup();
    await end(t);
    await settle();
    t.take();
    await t.send({ type: 'connect', account: 'ana' });
    const states = t.take().filter((r) => r.type === 'state');
    assert.deepEqual(states.map((r) => [r.state, r.sessionId]),
      [['validating', 'sessao-2'], ['connecting', 'sessao-2'], ['connected', 'sessao-2']], what);
    assert.equal(t.lib.made.length, 2, `${what}: a new connection`);
  }
});

test('the signing key never reaches a printed line', async () => {
  const out = [];
  const clock = manualClock();
  const lib = fakeLibrary();
  const agent = createLiveAgent({
    write: (r) => out.push(r),
    createConnection: lib.createConnection,
    schedule: clock.schedule,
    now: clock.now,
    secrets: ['euler_Zk9s8d7f6g'],
  });
  lib.script.connect.push(new Error('request failed: GET /webcast/sign_url?apiKey=other_key_123&client=ttlive key euler_Zk9s8d7f6g'));
  agent.handleLine('{"type":"connect","account":"ana"}');
  await settle();
  const printed = JSON.stringify(out);
  assert.equal(out.at(-1).code, 'falha-conexao');
  assert.doesNotMatch(printed, /euler_Zk9s8d7f6g|other_key_123/);
  assert.match(out.at(-1).message, /apiKey=\[redigido\]/);
});

test('the signing key never reaches a printed line in any encoded form, with or without its name', async () => {
  const key = 'eul_AbC+dEf/9 x"y';
  const cases = [
    '{"apiKey":"eul_AbC%2BdEf"}',
    '{\\"api_key\\":\\"eul_AbC%2bdEf\\"}',
    `GET /sign?url=https%3A%2F%2Fx&key=${encodeURIComponent(encodeURIComponent(key))}`,
    `body: k=${encodeURIComponent(key).replace(/%20/g, '+')}`,
    `resposta ${JSON.stringify({ chave: key })}`,
    `X-Api-Key: ${key}`,
    `chave ${encodeURIComponent(key).toLowerCase()} recusada`,
  ];
  for (const message of cases) {
    const out = [];
    const clock = manualClock();
    const lib = fakeLibrary();
    const agent = createLiveAgent({
      write: (r) => out.push(r), createConnection: lib.createConnection, schedule: clock.schedule, now: clock.now, secrets: [key],
    });
    lib.script.connect.push(new Error(message));
    agent.handleLine('{"type":"connect","account":"ana"}');
    await settle();
    const printed = out.at(-1).message;
    for (const piece of ['AbC', 'dEf']) assert.ok(!printed.includes(piece), `${message} -> ${printed}`);
    assert.match(printed, /redigido/, message);
  }
});
