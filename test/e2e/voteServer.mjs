// The real vote server for the browser tests: started as a child process on a free loopback port with a
// temporary data folder and the sandbox Pix gateway, plus small helpers that speak its API from Node.
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { before, after } from 'node:test';
import { ROOT, launchBrowser } from './support.mjs';

export const SERVER_BIN = process.env.ZUNIVO_SERVER_BIN
  || path.join(ROOT, process.env.BUILD || 'build', 'zunivo-server');

const READY = /http:\/\/127\.0\.0\.1:(\d+)\//;

// `confirmMs`: the sandbox confirms every charge by itself after that long (none: only the admin route).
export async function startVoteServer({ confirmMs, env: extraEnv = {}, timeoutMs = 30000 } = {}) {
  const dataDir = await fs.mkdtemp(path.join(os.tmpdir(), 'zunivo-votes-'));
  const email = 'operador@zunivo.test';
  const password = crypto.randomBytes(12).toString('base64url');
  const env = {
    ...process.env,
    ZUNIVO_DATA_DIR: dataDir,
    ZUNIVO_ADMIN_EMAIL: email,
    ZUNIVO_ADMIN_PASSWORD: password,
    ZUNIVO_PIX_GATEWAY: 'sandbox',
    ...(confirmMs === undefined ? {} : { ZUNIVO_PIX_SANDBOX_CONFIRM_MS: String(confirmMs) }),
    ...extraEnv,
  };
  let output = '';
  // One run of the server process; a restart runs it again on the same port and data.
  async function launch(listen) {
    const child = spawn(SERVER_BIN, ['--listen', listen], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stderr.on('data', (chunk) => { output += chunk; });
    const ready = await new Promise((resolve, reject) => {
      let seen = '';
      const timer = setTimeout(() => reject(new Error(`servidor de votos não ficou pronto em ${timeoutMs} ms:\n${seen}${output}`)), timeoutMs);
      child.stdout.on('data', (chunk) => {
        seen += chunk;
        const match = READY.exec(seen);
        if (match) {
          clearTimeout(timer);
          resolve(`http://127.0.0.1:${match[1]}`);
        }
      });
      child.on('error', (error) => { clearTimeout(timer); reject(error); });
      child.on('exit', (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`servidor de votos saiu (${code ?? signal}):\n${seen}${output}`));
      });
    });
    child.stdout.resume();
    const exited = new Promise((resolve) => child.once('exit', resolve));
    return { child, url: ready, exited };
  }
  let run = await launch('127.0.0.1:0');
  const url = run.url;

  async function halt() {
    const { child, exited } = run;
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const stubborn = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(stubborn);
    }
  }

  // `from`: the viewer's address as a proxy in front of the server would forward it; the server keeps
  // its per-address limits on charges and logins, so the test's own requests come from addresses apart
  // from the browser's.
  async function api(pathname, { method = 'GET', body, token, from = '10.0.0.1' } = {}) {
    const headers = { accept: 'application/json', 'x-forwarded-for': from };
    if (body !== undefined) headers['content-type'] = 'application/json';
    if (token) headers.authorization = `Bearer ${token}`;
    const response = await fetch(url + pathname, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await response.text();
    let data = null;
    try { data = JSON.parse(text); } catch { /* not JSON */ }
    return { status: response.status, headers: response.headers, data, text };
  }

  let token = null;
  let viewers = 1;
  async function admin(pathname, options = {}) {
    if (!token) {
      const login = await api('/admin/login', { method: 'POST', body: { email, password } });
      if (login.status !== 200 || !login.data?.token) throw new Error(`login de admin falhou: ${login.status} ${login.text}`);
      token = login.data.token;
    }
    const answer = await api(pathname, { ...options, token });
    if (answer.status >= 400) throw new Error(`${pathname}: ${answer.status} ${answer.text}`);
    return answer.data;
  }

  return {
    url,
    email,
    password,
    dataDir,
    api,
    admin,
    logs: () => output,
    openSession: ({ minutes = 7, loop = false } = {}) => admin('/admin/round', {
      method: 'POST', body: { leftLabel: '22', rightLabel: '13', durationMs: minutes * 60000, loop },
    }),
    closeSession: () => admin('/admin/round/close', { method: 'POST', body: {} }),
    // A viewer's charge, made through the public API, each from an address of its own; answers its id.
    async charge({ urna, reais, voterName = 'Mariana Souza', voterCpf = '52998224725' }) {
      viewers += 1;
      const from = `10.${(viewers >> 16) & 255}.${(viewers >> 8) & 255}.${viewers & 255}`;
      const answer = await api('/api/votes', { method: 'POST', body: { urna, reais, voterName, voterCpf }, from });
      if (answer.status !== 200 || !answer.data?.id) throw new Error(`cobrança recusada: ${answer.status} ${answer.text}`);
      return answer.data.id;
    },
    confirm: (paymentId) => admin(`/admin/payments/${encodeURIComponent(paymentId)}/confirm`, { method: 'POST', body: {} }),
    // An outage: the process stops, its data stays; `resume` starts it again on the same port.
    halt,
    async resume() {
      run = await launch(new URL(url).host);
      if (run.url !== url) throw new Error(`servidor de votos voltou em ${run.url}, não em ${url}`);
    },
    async stop() {
      await halt();
      await fs.rm(dataDir, { recursive: true, force: true });
    },
  };
}

// Watches a page for what must never happen on the web edition: script errors, refused policy,
// console errors and dialogs (a viewer's name run as markup would raise one).
export function watchPage(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(`erro: ${error.message}`));
  page.on('dialog', (dialog) => {
    problems.push(`diálogo: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  return problems;
}

// For a test file: the real server and Chromium, started before its tests and stopped after them.
export function useVoteServerAndBrowser(options) {
  const env = { server: null, browser: null };
  before(async () => {
    env.server = await startVoteServer(options);
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.stop();
  });
  return env;
}
