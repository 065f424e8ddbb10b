import test from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import {
  LOG_FIELDS, LOG_LIMIT, createLiveLog, exportLog, reconcileScore, selectEntries, sessionsOf,
} from '../../web/js/liveLog.mjs';
import {
  LOG_ENTRY_EVENT, LOG_REQUEST_EVENT, LOG_SNAPSHOT_EVENT, createLogMirror, createLogPublisher,
} from '../../web/js/liveLogChannel.mjs';

// Local times in the export depend on the machine's zone; pin one without summer time.
process.env.TZ = 'America/Sao_Paulo';

const fixedClock = (start = 1_000) => {
  let now = start;
  return () => (now += 1);
};

test('storing fills the field table in order, with its fallbacks and cuts', () => {
  const log = createLiveLog({ clock: () => 777 });
  const stored = log.push({
    kind: 'chat', level: 'debug', test: 'yes', sessionId: 's'.repeat(50), roundStartedAt: 'ontem',
    message: 'falhou cookie=abc123\n  de novo', viewer: '', units: null, points: 0, giftId: 5655,
    reason: `token=zzz ${'r'.repeat(80)}`, urna: 'left', extra: 'dropped', status: 'accepted',
  });
  assert.deepEqual(stored, {
    seq: 1, at: 777, kind: 'session', level: 'info', test: true, sessionId: 's'.repeat(40), roundStartedAt: null,
    message: 'falhou cookie=[redigido] de novo', status: 'accepted', reason: `token=[redigido] ${'r'.repeat(43)}`,
    points: 0, giftId: 5655, urna: 'left',
  });
  assert.deepEqual(Object.keys(stored).slice(8), LOG_FIELDS.filter((f) => f in stored));
  assert.deepEqual(log.push({ at: 5, kind: 'gift', level: 'warn', roundStartedAt: 4 }), {
    seq: 2, at: 5, kind: 'gift', level: 'warn', test: false, sessionId: '', roundStartedAt: 4, message: '',
  });
  assert.equal(log.push(null).kind, 'session');
  assert.equal(log.push({ at: Number.NaN }).at, 777);
});

test('the log keeps the newest entries; clearing does not restart the counter', () => {
  const log = createLiveLog({ clock: fixedClock() });
  for (let i = 1; i <= 1000; i += 1) log.push({ message: `m${i}` });
  const newest = log.push({ message: 'm1001' });
  assert.equal(newest.seq, 1001);
  assert.equal(log.size(), LOG_LIMIT);
  const entries = log.entries();
  assert.equal(entries[0].message, 'm2');
  assert.equal(entries.at(-1).message, 'm1001');
  entries.length = 0;
  assert.equal(log.size(), 1000, 'entries() is a copy');
  log.clear();
  assert.equal(log.size(), 0);
  assert.deepEqual(log.entries(), []);
  assert.equal(log.push({}).seq, 1002);

  const small = createLiveLog({ limit: 3, clock: fixedClock() });
  for (let i = 1; i <= 7; i += 1) small.push({ message: String(i) });
  assert.deepEqual(small.entries().map((e) => e.message), ['5', '6', '7']);
  assert.throws(() => createLiveLog({ limit: 0 }), /limite do registro/);
});

const sample = () => {
  const log = createLiveLog({ clock: fixedClock() });
  log.push({ kind: 'gift', level: 'info', test: false, sessionId: 'a', message: 'live info a' });
  log.push({ kind: 'gift', level: 'warn', test: false, sessionId: 'b', message: 'live warn b' });
  log.push({ kind: 'error', level: 'error', test: false, sessionId: 'a', message: 'live error a' });
  log.push({ kind: 'gift', level: 'warn', test: true, message: 'test warn' });
  return log.entries();
};

test('filters keep the order and match exactly', () => {
  const entries = sample();
  const cases = [
    [{}, ['live info a', 'live warn b', 'live error a', 'test warn']],
    [{ level: 'warn' }, ['live warn b', 'test warn']],
    [{ mode: 'test' }, ['test warn']],
    [{ mode: 'live', level: 'warn' }, ['live warn b']],
    [{ sessionId: 'a' }, ['live info a', 'live error a']],
    [{ mode: 'outro', level: 'all', sessionId: 'all' }, ['live info a', 'live warn b', 'live error a', 'test warn']],
  ];
  for (const [filters, messages] of cases) {
    assert.deepEqual(selectEntries(entries, filters).map((e) => e.message), messages, JSON.stringify(filters));
  }
  assert.deepEqual(selectEntries(null), []);
  // A null options record or null filters mean "all", like absent ones.
  assert.equal(selectEntries(entries, null).length, 4);
  assert.equal(selectEntries(entries, { mode: null, level: null, sessionId: null }).length, 4);
});

test('sessions are listed newest first without repetition', () => {
  const ids = (...list) => list.map((sessionId) => ({ sessionId }));
  assert.deepEqual(sessionsOf(ids('a', 'b', 'a')), ['a', 'b']);
  assert.deepEqual(sessionsOf(ids('a', 'a', 'b')), ['b', 'a']);
  assert.deepEqual(sessionsOf(ids('', 'a', '')), ['a']);
  assert.deepEqual(sessionsOf(undefined), []);
});

test('the export text matches the fixture byte for byte', async () => {
  const expected = await readFile(new URL('./fixtures/live-log-export.txt', import.meta.url));
  const log = createLiveLog({ clock: () => 0 });
  log.push({
    at: 1740870903000, kind: 'gift', level: 'info', sessionId: 'live-1', message: 'presente aceito: +3 pts na urna right',
    status: 'accepted', points: 3, units: 3, viewer: 'ana', giftId: '5655', eventId: 'g1', urna: 'right',
  });
  log.push({
    at: 1740870904500, kind: 'connection', level: 'error', sessionId: 'live-1',
    message: 'Erro na conexão · @ana · linha esperada como JSON; recebido oi · — Reinicie o app e tente conectar de novo',
    reason: 'json-invalido', roomId: '7001',
  });
  log.push({ at: 1740870965000, kind: 'round', level: 'info', test: true });
  log.push({
    at: 1740871000000, kind: 'gift', level: 'warn', sessionId: 'live-1', message: 'presente recusado: cookie=abc123',
    status: 'ignored', reason: 'unknown-gift', points: 0, units: 1, viewer: '', giftId: 99, eventId: 'g2',
  });
  log.push({
    at: 1740871001000, kind: 'gift', test: true, message: '+1.5', status: 'grouped', points: 1.5,
    viewer: '@teste1', eventId: 'key-1', urna: 'left',
  });
  const text = exportLog(log.entries(), { now: Date.UTC(2025, 2, 1, 23, 20, 0) });
  assert.deepEqual(Buffer.from(text, 'utf8'), expected);
});

test('exporting nothing gives the header; filters only reach the header', () => {
  const now = Date.UTC(2025, 2, 1, 23, 15, 3);
  assert.equal(
    exportLog([], { now }),
    '# Zunivo — registro da live\n# exportado em 2025-03-01T23:15:03.000Z\n# 0 entradas · filtro modo=all nível=all sessão=all\n',
  );
  const text = exportLog(sample(), { now, mode: 'live', level: 'warn', sessionId: 'b' });
  assert.equal(text.split('\n')[2], '# 4 entradas · filtro modo=live nível=warn sessão=b');
  assert.equal(text.split('\n').length, 3 + 4 + 1);
  // A broken clock value never breaks the export.
  assert.match(exportLog([], { now: Number.NaN }), /^# exportado em \d{4}-\d\d-\d\dT/m);
  assert.match(exportLog([], null), /^# 0 entradas · filtro modo=all nível=all sessão=all$/m);
});

test('score reconciliation counts the counted gifts of the round and mode', () => {
  const round = 1_000;
  const gift = (fields) => ({ kind: 'gift', test: false, roundStartedAt: round, status: 'accepted', ...fields });
  const entries = [
    gift({ points: 3, units: 3 }),
    gift({ points: 2, units: 1, status: 'grouped' }),
    gift({ points: 4, units: 4, status: 'duplicate' }),
    gift({ points: 0, units: 1, status: 'ignored' }),
    gift({ points: 9, units: 9, test: true }),
    gift({ points: 7, units: 7, roundStartedAt: 500 }),
    { kind: 'round', test: false, roundStartedAt: round, points: 50 },
  ];
  assert.deepEqual(
    reconcileScore(entries, { mode: 'live', total: 5, roundStartedAt: round }),
    { points: 5, units: 4, total: 5, matches: true, gifts: 2 },
  );
  // Votes still queued on the boxes are in the log but not yet on the scoreboard.
  assert.equal(reconcileScore(entries, { total: 3, roundStartedAt: round }).matches, false);
  for (const roundStartedAt of [0, null]) {
    assert.deepEqual(reconcileScore(entries, { total: 12, roundStartedAt }), { points: 12, units: 11, total: 12, matches: true, gifts: 3 });
  }
  assert.deepEqual(reconcileScore(entries, { mode: 'test', total: 9 }), { points: 9, units: 9, total: 9, matches: true, gifts: 1 });
  assert.deepEqual(reconcileScore([], null), { points: 0, units: 0, total: 0, matches: true, gifts: 0 });
});

// Two windows over one bus: every emit reaches every listener, later, in emission order, as the
// shell delivers events.
function bus() {
  const listeners = [];
  const queue = [];
  let flushing = false;
  const flush = () => {
    flushing = false;
    while (queue.length) {
      const [event, payload] = queue.shift();
      for (const [name, callback] of [...listeners]) if (name === event) callback({ event, payload: structuredClone(payload) });
    }
  };
  const window = () => ({
    emit: async (event, payload) => {
      queue.push([event, payload]);
      if (!flushing) { flushing = true; setTimeout(flush, 0); }
    },
    listen: async (event, callback) => {
      const entry = [event, callback];
      listeners.push(entry);
      return () => { const i = listeners.indexOf(entry); if (i >= 0) listeners.splice(i, 1); };
    },
  });
  return { window, listeners };
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 5));

test('the mirror fills from a snapshot and follows published entries with its own seq', async () => {
  const shell = bus();
  const stageLog = createLiveLog({ clock: () => 42 });
  const publisher = createLogPublisher({
    log: stageLog, ...shell.window(), snapshotExtra: () => ({ points: 3, total: 3, matches: true, entries: 'ignored' }),
  });
  stageLog.push({ message: 'antes do painel' });
  const one = publisher.publish({ kind: 'gift', at: 9, message: 'cookie=abc', viewer: 'ana' });
  assert.equal(one.seq, 2);
  assert.equal(one.message, 'cookie=[redigido]');
  await settle();

  const panelLog = createLiveLog({ clock: () => 1 });
  panelLog.push({ message: 'velho' });
  const snapshots = [];
  const mirror = createLogMirror({ log: panelLog, ...shell.window(), onSnapshot: (s) => snapshots.push(s) });
  await settle();
  assert.deepEqual(panelLog.entries().map((e) => [e.message, e.at]), [['antes do painel', 42], ['cookie=[redigido]', 9]]);
  assert.deepEqual(snapshots.map((s) => [s.points, s.matches, s.entries.length]), [[3, true, 2]]);

  publisher.publish({ kind: 'round', at: 50, message: 'rodada iniciada' });
  await settle();
  const last = panelLog.entries().at(-1);
  assert.deepEqual([last.message, last.at, last.seq], ['rodada iniciada', 50, 4]);
  assert.deepEqual(snapshots.at(-1), { appended: true });

  mirror.refresh();
  await settle();
  assert.equal(panelLog.size(), 3);
  mirror.stop();
  publisher.stop();
  await settle();
  assert.equal(shell.listeners.length, 0, 'both windows removed their listeners');
});

test('a bare list snapshot replaces the mirror without calling onSnapshot; odd payloads are survived', async () => {
  const shell = bus();
  const panelLog = createLiveLog();
  const calls = [];
  createLogMirror({ log: panelLog, ...shell.window(), onSnapshot: (s) => calls.push(s) });
  const stage = shell.window();
  await stage.emit(LOG_SNAPSHOT_EVENT, [{ message: 'a' }, { message: 'b' }]);
  await settle();
  assert.deepEqual(panelLog.entries().map((e) => e.message), ['a', 'b']);
  assert.deepEqual(calls, []);
  await stage.emit(LOG_SNAPSHOT_EVENT, null);
  await stage.emit(LOG_ENTRY_EVENT, null);
  await stage.emit(LOG_ENTRY_EVENT, 'texto');
  await settle();
  assert.deepEqual(calls, [{}, { appended: true }, { appended: true }]);
  assert.equal(panelLog.size(), 2);
});

test('the mirror asks at once; the publisher answers each request; without a bridge nothing is sent', async () => {
  const emitted = [];
  const registered = [];
  const log = createLiveLog();
  createLogMirror({
    log,
    emit: async (event, payload) => emitted.push([event, payload]),
    listen: (event) => { registered.push(event); return new Promise(() => {}); },
  });
  assert.deepEqual(registered, [LOG_ENTRY_EVENT, LOG_SNAPSHOT_EVENT]);
  assert.deepEqual(emitted, [[LOG_REQUEST_EVENT, null]], 'without waiting for the registrations');

  const alone = createLogPublisher({ log: createLiveLog() });
  assert.equal(alone.publish({ message: 'x' }).seq, 1);
  alone.stop();
  const failing = createLogPublisher({ log: createLiveLog(), emit: () => Promise.reject(new Error('x')), listen: () => { throw new Error('y'); } });
  assert.equal(failing.publish({ message: 'x' }).message, 'x');
  assert.throws(() => createLogPublisher({}), /registro esperado/);
});
