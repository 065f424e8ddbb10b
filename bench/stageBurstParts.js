// What a burst costs apart from the page: the Round's ingestion and the event log's entries.
// The body of an async function evaluated in the stage page by bench/stage.mjs and bench/stage_shell.cpp.
const { createLiveLog } = await import('./js/liveLog.mjs');
const { createRound, startRound, ingestGift } = await import('./js/round.mjs');
const log = createLiveLog();
const round = createRound();
startRound(round, { mode: 'test' });
const entry = (i) => ({ kind: 'gift', level: 'info', test: true, sessionId: '', roundStartedAt: round.startedAt,
  message: 'presente aceito: +1 pts na urna left', status: 'accepted', points: 1, units: 1, viewer: '@teste' + i,
  giftId: undefined, eventId: 'key-' + i, urna: 'left' });
let t0 = performance.now();
for (let i = 0; i < 1000; i += 1) ingestGift(round, { id: 'b-' + i, name: i % 2 ? 'Rosa' : 'Rosa branca', units: 1, viewer: '@t', test: true });
const ingest = performance.now() - t0;
t0 = performance.now();
for (let i = 0; i < 1000; i += 1) log.push(entry(i));
const logged = performance.now() - t0;
return { ingest, logged };
