// The admin console in Chromium against the real vote server: the whole life of a session, the tables,
// and the way back to the gate when the server no longer knows the token.
import test from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath } from './support.mjs';
import { useVoteServerAndBrowser, watchPage } from './voteServer.mjs';

const XSS_NAME = '<img src=x onerror=alert(1)>';
const env = useVoteServerAndBrowser();

const text = (page, selector) => page.locator(selector).textContent();

async function openAdmin(context) {
  const page = await context.newPage();
  const problems = watchPage(page);
  const sent = [];
  page.on('request', (request) => {
    sent.push({ path: new URL(request.url()).pathname, method: request.method(), auth: request.headers().authorization });
  });
  await page.goto(`${env.server.url}/admin`);
  return { page, problems, sent };
}

async function login(page) {
  await page.locator('#email').fill(env.server.email);
  await page.locator('#password').fill(env.server.password);
  await page.locator('#gate button[type="submit"]').click();
  await page.waitForSelector('#desk:not([hidden])');
}

const buttons = (page) => page.evaluate(() => Object.fromEntries(
  ['start-session', 'continue-session', 'restart-session', 'close-round', 'fake-votes']
    .map((id) => [id, document.getElementById(id).disabled])));

const waitLine = (page, line) => page.waitForFunction((l) => document.getElementById('round-line').textContent === l, line);

for (const [name, viewport] of [['desktop', { width: 1280, height: 800 }], ['phone', { width: 360, height: 740 }]]) {
  test(`the operator runs a whole session from the console (${name})`, async () => {
    await env.server.closeSession().catch(() => {});
    const context = await env.browser.newContext({ viewport });
    const { page, problems, sent } = await openAdmin(context);
    const stage = await context.newPage();
    await stage.goto(`${env.server.url}/`);
    assert.equal(await page.title(), 'Admin · Zunivo');
    await page.screenshot({ path: await screenshotPath(`admin-gate-${name}.png`), fullPage: true });

    await page.locator('#email').fill(env.server.email);
    await page.locator('#password').fill('senha errada');
    await page.locator('#gate button[type="submit"]').click();
    await page.waitForSelector('#gate-error:not([hidden])');
    assert.equal(await text(page, '#gate-error'), 'E-mail ou senha recusados.');
    assert.equal(await page.evaluate(() => localStorage.getItem('zunivo-admin-token')), null);

    await login(page);
    assert.equal(await page.locator('#password').inputValue(), '');
    assert.ok(await page.evaluate(() => localStorage.getItem('zunivo-admin-token')));
    assert.equal(await text(page, '#mode-pill'), 'Aguardando');
    assert.equal(await page.locator('#mode-pill').getAttribute('class'), 'pill off');
    assert.equal(await text(page, '#start-session'), 'Começar sessão');
    assert.equal(await text(page, '#admin-clock'), '00:00');
    await page.screenshot({ path: await screenshotPath(`admin-desk-idle-${name}.png`), fullPage: true });

    // a duration out of range is refused before any request
    await page.locator('#duration-minutes').fill('61');
    const before = sent.length;
    await page.locator('#start-session').click();
    await waitLine(page, 'Escolha a duração da sessão: um número inteiro de 1 a 60 minutos.');
    assert.match(await page.locator('#round-line').getAttribute('class'), /\bis-error\b/);
    assert.equal(sent.slice(before).filter((r) => r.method === 'POST').length, 0);

    // open a 3-minute session: the public stage follows within a second
    await page.locator('#duration-chips [data-minutes="3"]').click();
    assert.equal(await page.locator('#duration-minutes').inputValue(), '3');
    assert.equal(await page.locator('#duration-chips [data-minutes="3"]').getAttribute('class'), 'chip on');
    await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname === '/admin/round' && r.request().method() === 'POST'),
      page.locator('#start-session').click(),
    ]);
    await stage.waitForFunction(() => document.getElementById('mode-note').textContent === 'Cada real é um voto · Pix');
    await waitLine(page, 'Sessão no ar · 22 × 13');
    assert.equal(await text(page, '#mode-pill'), 'No ar');
    assert.equal(await page.locator('#mode-pill').getAttribute('class'), 'pill live-on');
    assert.equal(await text(page, '#start-session'), 'Aplicar duração');
    assert.match(await text(page, '#admin-clock'), /^0[23]:\d\d$/);
    assert.deepEqual(await buttons(page), {
      'start-session': false, 'continue-session': false, 'restart-session': false, 'close-round': false, 'fake-votes': false,
    });
    await page.waitForFunction(() => document.querySelector('#session-history tr.on td:last-child')?.textContent === 'No ar');

    // change the length while it runs: stage and console show the new clock
    await page.locator('#duration-chips [data-minutes="10"]').click();
    await page.locator('#start-session').click();
    await page.waitForFunction(() => /^(10:00|09:\d\d)$/.test(document.getElementById('admin-clock').textContent));
    await stage.waitForFunction(() => /^(10:00|09:\d\d)$/.test(document.getElementById('clock').textContent));
    assert.equal(await page.locator('#duration-minutes').inputValue(), '10');

    // loop on: the status line says so
    await page.locator('#loop-session').check();
    await waitLine(page, 'Sessão no ar · 22 × 13 · loop');

    // simulated votes reach the console and the stage
    await page.locator('#fake-votes').click();
    await page.waitForFunction(() => ['score-left', 'score-right', 'score-nulo']
      .some((id) => document.getElementById(id).textContent !== '0'));
    const fake = await page.evaluate(() => ['score-left', 'score-right', 'score-nulo']
      .map((id) => Number(document.getElementById(id).textContent)));
    await stage.waitForFunction((total) => document.getElementById('total-points').textContent === String(total),
      fake[0] + fake[1], { timeout: 20000 });
    // the desk says how much of its score was simulated
    const fakeVotes = fake[0] + fake[1] + fake[2];
    const fakeLine = `Este placar inclui ${fakeVotes} ${fakeVotes === 1 ? 'voto fake' : 'votos fake'} (sem dinheiro).`;
    await page.waitForFunction((line) => {
      const note = document.getElementById('simulated-line');
      return !note.hidden && note.textContent === line;
    }, fakeLine);

    // a paid vote from a viewer with a name that must stay text
    const id = await env.server.charge({ urna: 'right', reais: 7, voterName: XSS_NAME });
    await env.server.confirm(id);
    await page.waitForFunction((n) => document.getElementById('score-right').textContent === String(n), fake[1] + 7);
    assert.equal(await text(page, '#simulated-line'), fakeLine);
    await page.screenshot({ path: await screenshotPath(`admin-desk-live-${name}.png`), fullPage: true });

    // restart and continue both send the session body and keep the console in step
    await page.locator('#restart-session').click();
    await page.waitForFunction(() => /^(10:00|09:5\d)$/.test(document.getElementById('admin-clock').textContent));
    assert.equal(await page.locator('#simulated-line').isVisible(), false); // the new session has none
    await page.locator('#continue-session').click();
    await waitLine(page, 'Sessão no ar · 22 × 13 · loop');

    // history and payments: the selected session's Pix, the viewer's name as plain text
    await page.reload();
    await page.waitForSelector('#desk:not([hidden])');
    await page.waitForFunction(() => document.querySelectorAll('#session-history tr').length >= 1
      && document.getElementById('payments-line').textContent === 'Pix da sessão');
    const rows = await page.$$eval('#session-history tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    assert.ok(rows.every((cells) => cells.length === 8), JSON.stringify(rows));
    assert.ok(rows.every((cells) => cells[6] === '—'), JSON.stringify(rows));
    assert.match(rows[0][0], /^\d\d\/\d\d\/\d{4}, \d\d:\d\d:\d\d$/);
    // newest first: the restarted session, continued once; then the first one, whose score has the simulated votes
    assert.match(rows[0][1], /^(\d+ s|\d+ min( \d+ s)?)em 2 partes$/);
    assert.match(rows[1][1], /^(\d+ s|\d+ min( \d+ s)?)$/); // a new length is not a second part
    assert.equal(rows[1][5], `7inclui ${fakeVotes} ${fakeVotes === 1 ? 'voto fake' : 'votos fake'}`);
    assert.equal(rows[0][5], '0');
    // the charge belongs to the session before the restart: picking its row shows its Pix
    const { payments: all } = await env.server.admin('/admin/payments');
    const charged = all.find((p) => p.voterName === XSS_NAME);
    await page.locator(`#session-history tr[data-id="${charged.roundId}"]`).click();
    await page.waitForFunction((id) => document.querySelector(`#session-history tr[data-id="${id}"]`).classList.contains('on'),
      charged.roundId);
    await page.waitForFunction((name) => [...document.querySelectorAll('#payments tr td:nth-child(2)')]
      .some((td) => td.textContent === name), XSS_NAME);
    const payments = await page.$$eval('#payments tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    const paid = payments.find((cells) => cells[1] === XSS_NAME);
    assert.ok(paid, JSON.stringify(payments));
    assert.deepEqual(paid.slice(2, 6), ['13', '7', '7', 'Pago']);
    assert.equal(await page.locator('#payments img, #session-history img').count(), 0);
    assert.equal(await page.locator('#session-history tr.on').count(), 1);
    await page.screenshot({ path: await screenshotPath(`admin-history-${name}.png`), fullPage: true });

    // close: the console and the stage end the session; the desk keeps its result until the next one
    const totals = () => page.$$eval('.admin-totals strong:not(#admin-clock)', (all) => all.map((s) => s.textContent));
    const [left, right, nulo] = await totals();
    await page.locator('#close-round').click();
    const outcome = Number(left) === Number(right) ? 'empate' : `${Number(left) > Number(right) ? '22' : '13'} venceu`;
    const nulos = nulo === '0' ? '' : ` · ${nulo} ${nulo === '1' ? 'nulo' : 'nulos'}`;
    await waitLine(page, `Sessão encerrada · ${outcome}: ${left} × ${right}${nulos}`);
    assert.deepEqual(await totals(), [left, right, nulo]);
    assert.equal(await text(page, '#admin-clock'), '00:00');
    assert.equal(await text(page, '#start-session'), 'Começar sessão');
    const after = await buttons(page);
    assert.deepEqual([after['restart-session'], after['close-round'], after['fake-votes']], [true, true, true]);
    await stage.waitForFunction(() => !document.getElementById('winner-veil').classList.contains('hidden'));
    await page.screenshot({ path: await screenshotPath(`admin-desk-closed-${name}.png`), fullPage: true });

    // the token travelled only to the admin routes
    const withToken = sent.filter((r) => r.auth);
    assert.ok(withToken.length > 0);
    assert.deepEqual(withToken.filter((r) => !r.path.startsWith('/admin/')), []);
    assert.ok(withToken.every((r) => r.auth.startsWith('Bearer ')));
    // the one refused answer is the wrong password's
    assert.deepEqual(problems.filter((p) => !/status of 40[13]/.test(p)), []);
    assert.equal(problems.length, 1);
    await context.close();
  });
}

test('a token the server refuses sends the operator back to the gate', async () => {
  const context = await env.browser.newContext({ viewport: { width: 360, height: 740 } });
  await context.addInitScript(() => {
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem('zunivo-admin-token', 'token-que-ninguem-emitiu');
    }
  });
  const { page, problems } = await openAdmin(context);
  await page.waitForSelector('#gate-error:not([hidden])');
  assert.equal(await text(page, '#gate-error'), 'Faça login de novo.');
  assert.equal(await page.locator('#desk').isVisible(), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('zunivo-admin-token')), null);
  await page.screenshot({ path: await screenshotPath('admin-gate-again-phone.png'), fullPage: true });

  // with a good token the page goes straight to the desk; once the server forgets it, back to the gate
  await login(page);
  await page.reload();
  await page.waitForSelector('#desk:not([hidden])');
  assert.equal(await page.locator('#gate').isVisible(), false);
  await page.evaluate(() => localStorage.setItem('zunivo-admin-token', 'revogado'));
  await page.waitForSelector('#gate:not([hidden])', { timeout: 3000 }); // the next refresh meets a 401
  assert.equal(await text(page, '#gate-error'), 'Faça login de novo.');
  assert.equal(await page.evaluate(() => localStorage.getItem('zunivo-admin-token')), null);
  assert.deepEqual(problems.filter((p) => !/401/.test(p)), []);
  await context.close();
});

test('"Sair" ends the token on the server, not only in the page', async () => {
  const context = await env.browser.newContext({ viewport: { width: 360, height: 740 } });
  const { page, problems } = await openAdmin(context);
  await login(page);
  const token = await page.evaluate(() => localStorage.getItem('zunivo-admin-token'));
  assert.equal((await env.server.api('/admin/round', { token })).status, 200);

  await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/admin/logout' && r.status() === 200),
    page.locator('#logout').click(),
  ]);
  await page.waitForSelector('#gate:not([hidden])');
  assert.equal(await page.locator('#desk').isVisible(), false);
  assert.equal(await page.locator('#gate-error').isVisible(), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('zunivo-admin-token')), null);
  // a copy of the token kept elsewhere no longer opens anything
  assert.equal((await env.server.api('/admin/round', { token })).status, 401);
  assert.deepEqual(problems, []);
  await context.close();
});
