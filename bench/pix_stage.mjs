// The Pix stage under load, through the real vote server: 50 paid votes per second for 30 s. Prints the
// script time of each animation frame while the votes arrive (p50, p99, max), the gaps between frames,
// the time spent in the event handlers, and whether every vote was credited once so the stage ends on
// the server's score once the operator closes the session. Target: frames under 16 ms at p99.
import { launchBrowser } from '../test/e2e/support.mjs';
import { startVoteServer } from '../test/e2e/voteServer.mjs';

const RATE = 50;
const SECONDS = 30;
const VOTES = RATE * SECONDS;
const SIDES = ['left', 'right', 'nulo'];

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * p))] : NaN;
};
const ms = (x) => `${x.toFixed(2)} ms`;

// Measures, inside the page, every frame callback and every message of the event stream.
function instrument() {
  const frames = [];
  const messages = [];
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => raf((time) => {
    const t0 = performance.now();
    callback(time);
    frames.push({ at: t0, dt: performance.now() - t0 });
  });
  const Native = window.EventSource;
  window.EventSource = function Measured(url, init) {
    const source = new Native(url, init);
    const add = source.addEventListener.bind(source);
    source.addEventListener = (type, listener, options) => add(type, (event) => {
      const t0 = performance.now();
      listener(event);
      messages.push({ dt: performance.now() - t0, data: event.data });
    }, options);
    return source;
  };
  window.__bench = { frames, messages };
}

const server = await startVoteServer();
const browser = await launchBrowser();
try {
  await server.openSession({ minutes: 30 });
  // charges first, so the measured part is only the paid votes arriving
  const expected = { left: 0, right: 0, nulo: 0 };
  const charges = [];
  const createdAt = Date.now();
  for (let i = 0; i < VOTES; i += 20) {
    const batch = [];
    for (let j = i; j < Math.min(VOTES, i + 20); j += 1) {
      const urna = SIDES[j % 3];
      const reais = 5 + (j % 7);
      expected[urna] += reais;
      batch.push(server.charge({ urna, reais, voterName: `Pagante ${j}` }));
    }
    charges.push(...await Promise.all(batch));
  }
  console.log(`${VOTES} charges made in ${((Date.now() - createdAt) / 1000).toFixed(1)} s`);

  const page = await browser.newPage({ viewport: { width: 430, height: 764 } });
  await page.addInitScript(instrument);
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => document.getElementById('mode-note').textContent === 'Cada real é um voto · Pix');
  await page.waitForTimeout(1000);
  const startFrame = await page.evaluate(() => window.__bench.frames.length);

  const t0 = Date.now();
  for (let i = 0; i < VOTES; i += 1) {
    const due = t0 + (i * 1000) / RATE;
    const wait = due - Date.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    server.confirm(charges[i]).catch((error) => console.log(`confirmação falhou: ${error.message}`));
  }
  const sent = (Date.now() - t0) / 1000;
  console.log(`${VOTES} confirmations sent in ${sent.toFixed(1)} s (${(VOTES / sent).toFixed(1)} per second)`);

  // every vote reached the page; then the operator closes and the stage settles what is still queued
  await page.waitForFunction((n) => window.__bench.messages.filter((m) => m.data.includes('"vote"')).length >= n,
    VOTES, { timeout: 60000 }).catch(() => console.log('nem todos os votos chegaram em 60 s'));
  const stopFrame = await page.evaluate(() => window.__bench.frames.length);
  await server.closeSession();
  await page.waitForFunction(() => !document.getElementById('winner-veil').classList.contains('hidden'), null,
    { timeout: 30000 });
  const result = await page.evaluate(([from, to]) => {
    const { frames, messages } = window.__bench;
    const run = frames.slice(from, to);
    const gaps = run.slice(1).map((f, i) => f.at - run[i].at);
    const votes = messages.map((m) => JSON.parse(m.data)).filter((e) => e.type === 'vote');
    return {
      frames: run.map((f) => f.dt),
      gaps,
      handlers: messages.map((m) => m.dt),
      votes: votes.length,
      distinct: new Set(votes.map((e) => e.paymentId)).size,
      stage: {
        left: Number(document.querySelector('#board-left .pts').textContent),
        right: Number(document.querySelector('#board-right .pts').textContent),
        nulo: Number(document.getElementById('total-nulo').textContent),
      },
    };
  }, [startFrame, stopFrame]);
  const answer = (await server.api('/api/round')).data;
  const rounds = await server.admin('/admin/rounds');
  const last = rounds.rounds.find((r) => r.status !== 'open') ?? rounds.rounds[0];
  const serverScore = { left: last.score.left ?? 0, right: last.score.right ?? 0, nulo: last.score.nulo ?? 0 };

  console.log(`frames: ${result.frames.length}; script time p50 ${ms(pct(result.frames, 0.5))}, ` +
    `p99 ${ms(pct(result.frames, 0.99))}, max ${ms(Math.max(...result.frames))}`);
  console.log(`gap between frames: p50 ${ms(pct(result.gaps, 0.5))}, p99 ${ms(pct(result.gaps, 0.99))}, ` +
    `max ${ms(Math.max(...result.gaps))}`);
  console.log(`event handlers: ${result.handlers.length}; p50 ${ms(pct(result.handlers, 0.5))}, ` +
    `p99 ${ms(pct(result.handlers, 0.99))}, max ${ms(Math.max(...result.handlers))}`);
  console.log(`votes received ${result.votes} (${result.distinct} distinct) of ${VOTES} sent`);
  console.log(`score: stage ${JSON.stringify(result.stage)}, server ${JSON.stringify(serverScore)}, ` +
    `sent ${JSON.stringify(expected)}; open round now: ${answer.round ? 'yes' : 'no'}`);
  const equal = SIDES.every((s) => result.stage[s] === serverScore[s] && serverScore[s] === expected[s]);
  console.log(`stage final score equals the server's: ${equal ? 'yes' : 'NO'} (target: frames p99 < 16 ms, every vote once)`);
} finally {
  await browser.close();
  await server.stop();
}
