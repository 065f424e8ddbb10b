// Memory of the two windows, side by side in one run on one display: Zunivo (the real program, both
// windows shown by --account) and Debian's Chromium showing the same two pages as two app windows. Each is
// measured as the PSS sum of its whole process tree once both windows are mapped, have rested for
// ZUNIVO_MEMORY_REST_S seconds (60 by default: some memory only comes after the first quiet minute) and the
// sum has settled. Prints figures; never passes or fails.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium as playwright } from 'playwright-core';
import { serveWeb, ROOT } from '../test/e2e/support.mjs';

const BUILD = path.resolve(ROOT, process.env.BUILD || 'build');
const TARGET_MB = 200;
const REST_MS = 1000 * Math.max(0, Number(process.env.ZUNIVO_MEMORY_REST_S ?? 60) || 0);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

if (!process.env.DISPLAY) {
  console.log('memory: skipped (no display; run under xvfb-run)');
  process.exit(0);
}

function parents() {
  const of = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      of.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone meanwhile */ }
  }
  return of;
}

function tree(root) {
  const of = parents();
  const pids = [root];
  for (let i = 0; i < pids.length; i += 1) for (const [pid, parent] of of) if (parent === pids[i]) pids.push(pid);
  return pids;
}

function read(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// PSS of every process of the tree, and its own memory (private pages, not moved by other programs that share
// the same libraries), in MB.
function measure(root) {
  const rows = tree(root).map((pid) => {
    const rollup = read(`/proc/${pid}/smaps_rollup`);
    const kb = (field) => [...rollup.matchAll(new RegExp(`^${field}:\\s+(\\d+)`, 'gm'))]
      .reduce((sum, found) => sum + Number(found[1]), 0);
    return {
      pid, name: read(`/proc/${pid}/comm`).trim(), mb: kb('Pss') / 1024, own: kb('Private_\\w+') / 1024,
    };
  }).filter((row) => row.mb > 0);
  const sum = (key) => rows.reduce((total, row) => total + row[key], 0);
  return { total: sum('mb'), own: sum('own'), rows };
}

// The pages the tree holds, each counted once however many of its processes map it, by what they belong to
// (a library, or a process's anonymous memory): unlike PSS, not lowered by other programs sharing the same
// libraries. Needs the page frame numbers, which only root can read; null otherwise.
function held(root) {
  const owners = new Map();
  const byPart = new Map();
  for (const pid of tree(root)) {
    const name = read(`/proc/${pid}/comm`).trim();
    let fd;
    try {
      fd = fs.openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      continue;
    }
    try {
      let range = null;
      for (const line of read(`/proc/${pid}/smaps`).split('\n')) {
        const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
        if (head) {
          const file = head[3].startsWith('/') && !head[3].startsWith('/memfd') ? path.basename(head[3]) : '';
          range = { from: parseInt(head[1], 16), to: parseInt(head[2], 16), part: file || `${name} (anônima)` };
          continue;
        }
        if (!range || !/^Rss:\s+[1-9]/.test(line)) continue;
        const pages = (range.to - range.from) / 4096;
        const entries = new BigUint64Array(pages);
        fs.readSync(fd, new Uint8Array(entries.buffer), 0, pages * 8, (range.from / 4096) * 8);
        for (const entry of entries) {
          if (!(entry >> 63n)) continue;
          const frame = entry & ((1n << 55n) - 1n);
          if (frame === 0n) return null;
          if (owners.has(frame)) continue;
          owners.set(frame, range.part);
          byPart.set(range.part, (byPart.get(range.part) ?? 0) + 4096 / 2 ** 20);
        }
      }
    } finally {
      fs.closeSync(fd);
    }
  }
  const parts = [...byPart].sort((a, b) => b[1] - a[1]);
  return { total: parts.reduce((sum, [, mb]) => sum + mb, 0), parts };
}

function mapped(title) {
  try {
    return /Map State: IsViewable/.test(execFileSync('xwininfo', ['-name', title], { encoding: 'utf8', stdio: 'pipe' }));
  } catch {
    return false;
  }
}

// Waits for the windows, then for the tree's PSS to hold within 2 MB over five samples a second apart.
async function settled(root, titles) {
  for (let i = 0; i < 600 && !titles.every(mapped); i += 1) await sleep(100);
  if (!titles.every(mapped)) throw new Error(`windows not shown: ${titles.join(', ')}`);
  await sleep(REST_MS);
  const samples = [];
  for (let i = 0; i < 90; i += 1) {
    samples.push(measure(root));
    const last = samples.slice(-5).map((s) => s.total);
    if (last.length === 5 && Math.max(...last) - Math.min(...last) < 2) break;
    await sleep(1000);
  }
  return { ...samples.at(-1), held: held(root) };
}

function show(label, result) {
  console.log(`${label}: PSS ${result.total.toFixed(0)} MB over ${result.rows.length} processes` +
    ` (own memory ${result.own.toFixed(0)} MB)`);
  const byName = new Map();
  for (const row of result.rows) byName.set(row.name, [...(byName.get(row.name) ?? []), row.mb]);
  for (const [name, values] of byName) {
    console.log(`    ${name.padEnd(18)} ${values.map((v) => v.toFixed(0)).join(' + ')} MB`);
  }
  if (result.held) {
    console.log(`    pages held, each counted once: ${result.held.total.toFixed(0)} MB; the largest parts:`);
    for (const [part, mb] of result.held.parts.slice(0, 12)) console.log(`        ${mb.toFixed(1).padStart(6)} ${part}`);
  }
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch { /* already gone */ }
  await ended;
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zunivo-bench-memory-'));
const server = await serveWeb();
let zunivo = null;
let chromium = null;
try {
  const env = {
    ...process.env,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
  zunivo = spawn(path.join(BUILD, 'zunivo'), ['--account=@memoria'], { env, stdio: 'ignore', detached: true });
  const ours = await settled(zunivo.pid, ['Zunivo', 'Zunivo — Painel']);
  await stop(zunivo);

  // The same pages in Chromium: one browser, two app windows (the second launch hands its window over).
  const flags = [
    `--user-data-dir=${path.join(home, 'chromium')}`, '--no-sandbox', '--no-first-run', '--no-default-browser-check',
    '--password-store=basic', '--autoplay-policy=no-user-gesture-required',
  ];
  const chrome = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
  chromium = spawn(chrome, [...flags, '--remote-debugging-port=0', `--app=${server.url}/desktop.html`,
    '--window-size=430,764'], { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let log = '';
  const endpoint = await new Promise((resolve, reject) => {
    chromium.stderr.on('data', (chunk) => {
      log += chunk;
      const found = /DevTools listening on (ws:\/\/\S+)/.exec(log);
      if (found) resolve(found[1]);
    });
    chromium.once('exit', () => reject(new Error('Chromium ended at start')));
  });
  chromium.stderr.resume();
  for (let i = 0; i < 600 && !mapped('Zunivo'); i += 1) await sleep(100);
  const second = spawn(chrome, [...flags, `--app=${server.url}/panel.html`], { stdio: 'ignore' });
  await new Promise((resolve) => second.once('exit', resolve));
  // A handed-over app window keeps the first one's size: give the panel the shell's panel size.
  const browser = await playwright.connectOverCDP(endpoint);
  let panel = null;
  for (let i = 0; i < 300 && !panel; i += 1) {
    panel = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().endsWith('/panel.html')) ?? null;
    if (!panel) await sleep(100);
  }
  if (!panel) throw new Error('Chromium opened no panel window');
  const cdp = await panel.context().newCDPSession(panel);
  const { windowId } = await cdp.send('Browser.getWindowForTarget');
  await cdp.send('Browser.setWindowBounds', { windowId, bounds: { width: 1040, height: 780 } });
  await cdp.detach();
  await browser.close();
  const theirs = await settled(chromium.pid, ['Zunivo', 'Painel — Zunivo']);

  show('Zunivo, both windows', ours);
  show('Chromium, the same two pages', theirs);
  console.log(`memory: Zunivo PSS ${ours.total.toFixed(0)} MB vs Chromium ${theirs.total.toFixed(0)} MB = ` +
    `${(ours.total / theirs.total).toFixed(2)}x after ${REST_MS / 1000} s at rest (target <= ${TARGET_MB} MB,` +
    ` <= 0.5x); own memory ` +
    `${ours.own.toFixed(0)} MB vs ${theirs.own.toFixed(0)} MB = ${(ours.own / theirs.own).toFixed(2)}x`);
} catch (error) {
  console.log(`memory benchmark could not run: ${error.message}`);
} finally {
  if (zunivo) await stop(zunivo);
  if (chromium) await stop(chromium);
  await server.close();
  fs.rmSync(home, { recursive: true, force: true });
}
