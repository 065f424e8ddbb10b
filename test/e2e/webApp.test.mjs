// The web edition as an installable app and as served pages, in Chromium against the real vote server.
import test from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath } from './support.mjs';
import { useVoteServerAndBrowser, watchPage } from './voteServer.mjs';

const env = useVoteServerAndBrowser();

const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];

test('the manifest and every icon it and the pages name, at their sizes', async () => {
  const manifest = await env.server.api('/manifest.webmanifest');
  assert.equal(manifest.status, 200);
  assert.match(manifest.headers.get('content-type'), /^application\/manifest\+json/);
  const m = manifest.data;
  assert.deepEqual(
    [m.id, m.name, m.short_name, m.lang, m.dir, m.start_url, m.scope, m.display, m.orientation, m.background_color, m.theme_color],
    ['/', 'Zunivo', 'Zunivo', 'pt-BR', 'ltr', '/', '/', 'standalone', 'portrait', '#080f19', '#080f19']);
  assert.equal(m.description, 'Duas urnas, Pix e cada real inteiro vira um voto. 13 × 22.');
  assert.deepEqual(m.categories, ['games', 'entertainment']);
  assert.deepEqual(m.icons.map((i) => [i.src, i.sizes, i.type, i.purpose]), [
    ['/favicon.svg', 'any', 'image/svg+xml', 'any'],
    ['/icons/icon-192.png', '192x192', 'image/png', 'any maskable'],
    ['/icons/icon-512.png', '512x512', 'image/png', 'any maskable'],
  ]);
  for (const [path, size] of [['/icons/icon-192.png', [192, 192]], ['/icons/icon-512.png', [512, 512]],
    ['/icons/apple-touch-icon.png', [180, 180]], ['/assets/og-preview.png', [1200, 630]]]) {
    const response = await fetch(env.server.url + path);
    assert.equal(response.status, 200, path);
    assert.deepEqual(pngSize(Buffer.from(await response.arrayBuffer())), size, path);
  }
  for (const path of ['/favicon.svg', '/favicon.ico', '/sw.js']) {
    assert.equal((await fetch(env.server.url + path)).status, 200, path);
  }
});

// Each page's startup is over once: its event stream brought the first message (the stage and the vote page),
// its module ran (the admin console, which waits for a login), or its images are in (the card).
const streamHeard = () => window.__streamMessages > 0;
const STARTED = {
  '/': streamHeard,
  '/voto': streamHeard,
  '/admin': () => document.readyState === 'complete',
  '/og': () => [...document.images].every((img) => img.complete && img.naturalWidth > 0),
};

function recordStartup() {
  window.__streamMessages = 0;
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  const Original = window.EventSource;
  window.EventSource = class extends Original {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', () => { window.__streamMessages += 1; });
    }
  };
}

test('each page comes with the strict policy and runs under it without a complaint', async () => {
  const context = await env.browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(recordStartup);
  for (const path of Object.keys(STARTED)) {
    const page = await context.newPage();
    const problems = watchPage(page);
    const response = await page.goto(env.server.url + path);
    const headers = response.headers();
    assert.equal(response.status(), 200, path);
    const policy = headers['content-security-policy'] ?? '';
    assert.match(policy, /script-src 'self'/, path);
    assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval/, path);
    assert.equal(headers['x-content-type-options'], 'nosniff', path);
    assert.ok(headers['referrer-policy'], path);
    await page.waitForLoadState('load');
    await page.waitForFunction(STARTED[path]);
    assert.deepEqual(await page.evaluate(() => window.__violations), [], path);
    assert.deepEqual(problems, [], path);
    await page.close();
  }
  const admin = await fetch(`${env.server.url}/admin`);
  const policy = admin.headers.get('content-security-policy') ?? '';
  assert.ok(/frame-ancestors 'none'/.test(policy) || /deny/i.test(admin.headers.get('x-frame-options') ?? ''),
    'the admin console cannot be framed');
  await context.close();
});

test('the service worker registers in a browser and never where the native shell is', async () => {
  const context = await env.browser.newContext({ viewport: { width: 360, height: 740 } });
  const page = await context.newPage();
  const problems = watchPage(page);
  await page.goto(`${env.server.url}/voto`);
  const script = await page.evaluate(async () => (await navigator.serviceWorker.ready).active.scriptURL);
  assert.equal(new URL(script).pathname, '/sw.js');
  // the pass-through worker answers the page's requests, the event stream included
  await page.goto(`${env.server.url}/`);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  await env.server.openSession({ minutes: 2 });
  await page.waitForFunction(() => document.getElementById('mode-note').textContent === 'Cada real é um voto · Pix');
  assert.deepEqual(problems, []);
  await context.close();

  const shellContext = await env.browser.newContext();
  await shellContext.addInitScript(() => {
    // the global the native shell injects before any page script
    const shell = { invoke: async () => null, listen: async () => () => {}, emit: async () => {} };
    Object.defineProperty(window, '__ZUNIVO_SHELL__', { value: Object.freeze(shell) });
    // every page decides while its module runs, so by the load event a registration would have been asked for
    window.__registrations = 0;
    const container = navigator.serviceWorker;
    const register = container.register.bind(container);
    container.register = (...args) => { window.__registrations += 1; return register(...args); };
  });
  for (const path of ['/', '/voto', '/admin']) {
    const shellPage = await shellContext.newPage();
    await shellPage.goto(env.server.url + path);
    await shellPage.waitForLoadState('load');
    assert.equal(await shellPage.evaluate(() => window.__registrations), 0, path);
    assert.equal(await shellPage.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length), 0, path);
    await shellPage.close();
  }
  await shellContext.close();
});

test('the sharing card page is the 1200 × 630 card', async () => {
  const page = await env.browser.newPage({ viewport: { width: 1200, height: 630 } });
  await page.goto(`${env.server.url}/og`);
  await page.waitForFunction(() => [...document.images].every((img) => img.complete && img.naturalWidth > 0));
  assert.equal(await page.title(), '13 × 22 · Cada real é um voto');
  const box = await page.locator('.card').boundingBox();
  assert.deepEqual([box.width, box.height], [1200, 630]);
  assert.equal(await page.locator('h1').textContent(), 'Cada real é um voto.');
  await page.screenshot({ path: await screenshotPath('og-card.png') });
  await page.close();
});
