// Stage frame cost in Chromium: script time per animation frame of the real stage page, measured by
// wrapping requestAnimationFrame; a frame counts as painted when it changed the document.
import fs from 'node:fs/promises';
import { serveWeb, launchBrowser } from '../test/e2e/support.mjs';

// The test server, plus cross-origin isolation so performance.now() has microsecond precision
// (without it Chromium rounds to 0.1 ms, coarser than the idle frame being measured).
const serveIsolated = () => serveWeb({
  headers: { 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' },
});

// What a burst costs apart from the page (shared with the shell benchmark).
const BREAKDOWN = await fs.readFile(new URL('./stageBurstParts.js', import.meta.url), 'utf8');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * p))] : NaN;
};
const ms = (x) => `${x.toFixed(3)} ms`;

const server = await serveIsolated();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 430, height: 764 } });
  await page.addInitScript(() => {
    const frames = [];
    const observer = new MutationObserver(() => {});
    window.__frames = frames;
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) =>
      raf((time) => {
        const t0 = performance.now();
        callback(time);
        const dt = performance.now() - t0;
        frames.push({ dt, painted: observer.takeRecords().length > 0, tag: callback.floor ? 'floor' : window.__tag || '' });
      });
    document.addEventListener('DOMContentLoaded', () =>
      observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true }));
  });
  await page.goto(`${server.url}/desktop.html`);
  await page.waitForFunction(() => document.getElementById('live-pill').title !== '');
  await page.waitForTimeout(1500);
  console.log(`timer precision: ${(await page.evaluate(() => crossOriginIsolated)) ? 'isolated (fine)' : 'coarse (0.1 ms)'}`);

  const phase = async (tag, action, seconds) => {
    await page.evaluate((t) => { window.__tag = t; }, tag);
    if (action) await page.evaluate(action);
    await page.waitForTimeout(seconds * 1000);
    return page.evaluate((t) => window.__frames.filter((f) => f.tag === t), tag);
  };

  const idle = await phase('idle', null, 4);
  const idleQuiet = idle.filter((f) => !f.painted).map((f) => f.dt);
  const idlePainted = idle.filter((f) => f.painted).map((f) => f.dt);
  console.log(`idle running round: ${idle.length} frames, unchanged-frame median ${ms(median(idleQuiet))}, ` +
    `p95 ${ms(pct(idleQuiet, 0.95))}; all-frame median ${ms(median(idle.map((f) => f.dt)))}; ` +
    `${idlePainted.length} clock repaints, median ${ms(median(idlePainted))}`);

  // the measuring itself: an empty callback wrapped the same way, in the same frames
  await page.evaluate(() => {
    const empty = () => { if (window.__floor) requestAnimationFrame(empty); };
    empty.floor = true;
    window.__floor = true;
    requestAnimationFrame(empty);
  });
  await page.waitForTimeout(2000);
  const floor = await page.evaluate(() => { window.__floor = false; return window.__frames.filter((f) => f.tag === 'floor').map((f) => f.dt); });
  console.log(`measuring floor (empty frame callback): median ${ms(median(floor))}`);

  // the first vote of a page pays one-time costs (first key measurements, first portrait decode,
  // first effect layer, cold code); shown apart so the steady figures below are not hidden by them
  const warm = await phase('warm', () => {
    for (let i = 0; i < 4; i += 1) window.dispatchEvent(new KeyboardEvent('keydown', { key: i % 2 ? '1' : '2' }));
  }, 6);
  const warmPainted = warm.filter((f) => f.painted).map((f) => f.dt);
  console.log(`first votes of the page: ${warmPainted.length} painted frames, max ${ms(Math.max(...warmPainted))}, ` +
    `median ${ms(median(warmPainted))}`);

  const typing = await phase('typing', () => {
    // both queues full (12 waiting + the one shown; later gifts fold into the last)
    for (let i = 0; i < 30; i += 1) {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: i % 2 ? '1' : '2' }));
    }
  }, 6);
  const painted = typing.filter((f) => f.painted).map((f) => f.dt);
  console.log(`both boxes typing, queues full: ${typing.length} frames, ${painted.length} painted; ` +
    `painted median ${ms(median(painted))}, p95 ${ms(pct(painted, 0.95))}, max ${ms(Math.max(...painted))}; ` +
    `all-frame median ${ms(median(typing.map((f) => f.dt)))}`);

  // One burst frame says little on a shared machine (a collection or a compile can land in it): take five.
  const burstFrames = [];
  const after = [];
  for (let n = 0; n < 5; n += 1) {
    const burst = await phase(`burst${n}`, () => {
      requestAnimationFrame(() => {
        for (let i = 0; i < 1000; i += 1) {
          window.dispatchEvent(new KeyboardEvent('keydown', { key: String((i % 4) + 1) }));
        }
      });
    }, 3);
    const burstFrame = burst.reduce((a, f) => (f.dt > a.dt ? f : a), { dt: 0 });
    burstFrames.push(burstFrame.dt);
    for (const f of burst) if (f !== burstFrame) after.push(f.dt);
  }
  console.log(`burst of 1000 gifts inside one frame, 5 times: that frame ${burstFrames.map((x) => x.toFixed(1)).join(', ')} ms ` +
    `(median ${ms(median(burstFrames))}, max ${ms(Math.max(...burstFrames))}); ` +
    `following ${after.length} frames max ${ms(Math.max(...after))}, median ${ms(median(after))}`);
  const parts = await page.evaluate(`(async () => { ${BREAKDOWN} })()`);
  console.log(`1000 gifts outside the page: ingest ${ms(parts.ingest)}, log entries ${ms(parts.logged)}`);
  const tone = await page.evaluate(async () => {
    const { urnaAudio } = await import('/js/urnaSound.mjs');
    const t0 = performance.now();
    for (let i = 0; i < 20; i += 1) urnaAudio.tone({ volume: 0.0001 }).catch(() => {});
    return (performance.now() - t0) / 20;
  });
  console.log(`starting one tone: ${ms(tone)}`);
  const frames = await page.evaluate(() => window.__frames.length);
  console.log(`(${frames} frames measured in total; targets: painted median ≤ 2 ms, idle median ≤ 0.1 ms, no frame > 16 ms)`);
} finally {
  await browser.close();
  await server.close();
}
