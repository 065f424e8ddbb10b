// A busy live floods the panel with log entries: the Log tab must keep up by drawing them together,
// not by rebuilding its list once per entry, and over hours it must not make an element per entry.
import test from 'node:test';
import assert from 'node:assert/strict';
import { serveWeb, launchBrowser } from './support.mjs';

// A stand-in shell bridge living in the page: commands answer like a fresh install, events loop back.
function fakeShell() {
  const listeners = new Map();
  const answers = { config_load: null, startup_request: null, asset_root: '/tmp/zunivo-assets' };
  window.__ZUNIVO_SHELL__ = {
    invoke: async (command) => (command in answers ? answers[command] : null),
    emit: async (event, payload) => {
      for (const callback of listeners.get(event) ?? []) callback({ event, payload });
    },
    listen: async (event, callback) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(callback);
      return () => listeners.get(event).delete(callback);
    },
    convertFileSrc: (path) => `zunivo-file://localhost${encodeURI(path)}`,
    version: async () => '0.1.0',
  };
}

// The panel in Chromium on the stand-in bridge; `errors` collects the page's uncaught errors.
async function openPanel() {
  const server = await serveWeb();
  const browser = await launchBrowser();
  const close = async () => {
    await browser.close();
    await server.close();
  };
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.addInitScript(fakeShell);
    await page.goto(`${server.url}/panel.html`);
    await page.waitForSelector('html[data-ready="true"]');
    return { page, errors, close };
  } catch (failure) {
    await close();
    throw failure;
  }
}

test('a flood of 5,000 entries is drawn in a few passes and shows the newest 300 first', { timeout: 60000 }, async () => {
  const { page, errors, close } = await openPanel();
  try {

    // Counted up to the pass that draws the last entry: every entry is in by then, so no pass comes after it.
    const passes = await page.evaluate(async () => {
      const list = document.getElementById('log-list');
      let added = 0;
      const drawnLast = new Promise((resolve) => {
        new MutationObserver((records) => {
          for (const r of records) added += r.addedNodes.length;
          if (list.querySelector('.log-row')?.textContent.includes('presente 5000')) resolve();
        }).observe(list, { childList: true });
      });
      const shell = window.__ZUNIVO_SHELL__;
      for (let i = 1; i <= 5000; i += 1) {
        shell.emit('log:entry', {
          seq: i, at: Date.now(), kind: 'gift', level: 'info', test: true, message: `presente ${i}`,
        });
      }
      await drawnLast;
      return added / 300;
    });
    // Rebuilding per entry would add about 1.4 million rows; drawing together adds a few lists' worth.
    assert.ok(passes >= 1 && passes <= 5, `${passes} lists' worth of rows built for 5,000 entries`);
    const rows = await page.locator('#log-list .log-row').count();
    assert.equal(rows, 300);
    assert.match(await page.locator('#log-list .log-row').first().innerText(), /presente 5000/);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a long live refills the same 300 rows: no element is made per entry, the order and filters stay right', { timeout: 60000 }, async () => {
  const { page, errors, close } = await openPanel();
  try {

    const result = await page.evaluate(async () => {
      const list = document.getElementById('log-list');
      const shell = window.__ZUNIVO_SHELL__;
      const drawn = (text) => new Promise((resolve) => {
        const check = () => list.querySelector('.log-row')?.textContent.includes(text);
        if (check()) { resolve(); return; }
        const watch = new MutationObserver(() => { if (check()) { watch.disconnect(); resolve(); } });
        watch.observe(list, { childList: true, subtree: true, characterData: true });
      });
      let seq = 0;
      const add = (level) => {
        seq += 1;
        shell.emit('log:entry', { seq, at: Date.now(), kind: 'gift', level, test: true, message: `presente ${seq}` });
      };
      for (let i = 0; i < 400; i += 1) add(i % 4 === 0 ? 'warn' : 'info');
      await drawn('presente 400');
      const before = new Set(list.children);
      // one entry per pass, as a live sends them
      for (let i = 0; i < 40; i += 1) {
        add(i % 4 === 0 ? 'warn' : 'info');
        await drawn(`presente ${seq}`);
      }
      const rows = [...list.children];
      const texts = rows.map((row) => row.querySelector('.log-message').textContent);
      const level = document.getElementById('log-level');
      level.value = 'warn';
      level.dispatchEvent(new Event('change'));
      const warnTexts = [...list.children].map((row) => `${row.className}|${row.querySelector('.log-message').textContent}`);
      return {
        made: rows.filter((row) => !before.has(row)).length,
        count: rows.length,
        texts,
        warnTexts,
      };
    });
    assert.equal(result.made, 0, 'rows made for entries that came after the list was full');
    assert.equal(result.count, 300);
    assert.deepEqual(result.texts, Array.from({ length: 300 }, (_, i) => `presente ${440 - i}`));
    // 110 warnings in all (every fourth of 440): the filter shows them, newest first, each row tinted as one
    assert.deepEqual(result.warnTexts, Array.from({ length: 110 }, (_, i) => `log-row warn|presente ${437 - 4 * i}`));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
