// Opening the stage page in Chromium with its clock frozen, and a stand-in for the shell bridge that hands
// the page agent lines; shared by the stage's browser suites.
import { before, after } from 'node:test';
import { serveWeb, launchBrowser } from './support.mjs';

const T0 = new Date('2026-03-02T12:00:00Z').getTime();

export const text = (page, selector) => page.locator(selector).first().textContent();

export async function openStage(browser, url, { reducedMotion = 'no-preference', storedConfig = null, init = null } = {}) {
  const context = await browser.newContext({ viewport: { width: 430, height: 764 }, reducedMotion });
  const page = await context.newPage();
  for (const script of [init ?? []].flat()) await page.addInitScript(script);
  if (storedConfig !== null) {
    await page.addInitScript((text) => localStorage.setItem('zunivo:config', text), storedConfig);
  }
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.clock.install({ time: T0 });
  await page.goto(`${url}/desktop.html`);
  // boot has run once the live pill carries the demonstration tooltip and a round is running
  await page.waitForFunction(() => document.getElementById('live-pill').title !== '');
  // freeze the page clock just ahead of its current time (retried when a busy machine overtakes it)
  for (let lead = 300; ; lead *= 2) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + lead);
      break;
    } catch (error) {
      if (lead > 20000 || !/past/.test(error.message)) throw error;
    }
  }
  await page.clock.runFor(50);
  return { page, context, errors };
}

// A stand-in for the shell bridge: a first start (no stored configuration unless `__configText` is set by an
// earlier init script), a panel that cannot open,
// every emitted event recorded, and a way to hand the page agent lines as the shell would.
export function standInBridge() {
  const listeners = {};
  window.__emitted = [];
  window.__agentLine = (line) => {
    for (const callback of listeners['live:event'] || []) callback({ event: 'live:event', payload: line });
  };
  window.__ZUNIVO_SHELL__ = {
    invoke: async (command) => {
      if (command === 'config_load') return window.__configText ?? null;
      if (command === 'panel_open') throw new Error('janela do painel indisponível');
      throw new Error(`comando inesperado: ${command}`);
    },
    emit: async (event, payload) => {
      window.__emitted.push({ event, payload });
    },
    listen: async (event, callback) => {
      (listeners[event] ||= []).push(callback);
      return () => {};
    },
    convertFileSrc: (path) => `zunivo-file://localhost${path}`,
    version: async () => '0.1.0',
  };
}

export const agentState = (state) => JSON.stringify({ type: 'state', state, account: 'ana', sessionId: 'sess-7', roomId: 'room-9' });
export const agentGift = (id, fields = {}) => JSON.stringify({ type: 'gift', id, giftId: null, name: 'Rosa',
  units: 2, viewer: '@fa', sessionId: 'sess-7', roomId: 'room-9', timestamp: null, repeatEnd: true, ...fields });

// The stage with the stand-in bridge and this stored configuration (a 7-minute round, 20 s of winner).
export async function openWithAgent(browser, url, { round = {}, ...rest } = {}) {
  const config = JSON.stringify({ version: 1, ...rest, round: { durationMs: 420000, winnerExposureMs: 20000, ...round } });
  const opened = await openStage(browser, url, { init: [`window.__configText = ${JSON.stringify(config)};`, standInBridge] });
  const { page } = opened;
  opened.line = (line) => page.evaluate((l) => window.__agentLine(l), line);
  opened.gifts = () => page.evaluate(() => window.__emitted
    .filter((e) => e.event === 'log:entry' && e.payload.kind === 'gift').map((e) => e.payload.reason ?? 'accepted'));
  return opened;
}


// One server and one browser for a suite's tests: the openers of the stage on them.
export function stageSuite() {
  let server;
  let browser;
  before(async () => {
    server = await serveWeb();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    openStage: (options) => openStage(browser, server.url, options),
    openWithAgent: (config) => openWithAgent(browser, server.url, config),
  };
}
