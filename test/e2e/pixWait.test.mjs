// The viewer's wait for a Pix payment in Chromium against the real vote server: the charge survives a
// reload, a reopened tab, a server outage and a slow payer; one submission makes one charge; a Pix paid
// after its session shows as late on the page and in the console; the stage's dialog never offers a
// second charge beside a waiting one.
import test from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath } from './support.mjs';
import { startVoteServer, useVoteServerAndBrowser, watchPage } from './voteServer.mjs';

const env = useVoteServerAndBrowser();
const CPF = '52998224725';
const CONFIRMED = 'Voto confirmado!';
const LATE = 'Seu Pix chegou depois do fim da rodada e não entrou na contagem. O valor volta para a sua conta.';
const ROUND_ENDING = 'A rodada está terminando e o seu Pix não chegaria a tempo. Espere a próxima rodada.';
const OFFLINE = /Failed to load resource|ERR_CONNECTION_REFUSED|ERR_FAILED|ERR_TIMED_OUT/;

const isPath = (pathname) => (r) => new URL(r.url()).pathname === pathname;
const text = (page, selector) => page.locator(selector).textContent();
const waitText = (page, selector, expected, options) => page.waitForFunction(
  ([s, t]) => document.querySelector(s)?.textContent === t, [selector, expected], options);

async function newPage(context, url) {
  const page = await context.newPage();
  const problems = watchPage(page);
  if (url) await page.goto(url);
  return { page, problems };
}

// The sheet filled in (at `scope`: the page, or the stage's dialog) and sent; answers the charge's id.
async function charge(page, { scope = '', side = 'right', reais = '5', name = 'Mariana Souza' } = {}) {
  await page.waitForSelector(`${scope} #vote-form:not([hidden])`.trim());
  await page.locator(`${scope} .side-card.${side}`.trim()).click();
  await page.locator(`${scope} #chips [data-reais="${reais}"]`.trim()).click();
  await page.locator(`${scope} #voter-name`.trim()).fill(name);
  await page.locator(`${scope} #voter-cpf`.trim()).fill(CPF);
  const [answer] = await Promise.all([
    page.waitForResponse(isPath('/api/votes')),
    page.locator(`${scope} #submit`.trim()).click(),
  ]);
  assert.equal(answer.status(), 200, await answer.text());
  await page.waitForSelector(`${scope} #pix:not([hidden])`.trim());
  return (await answer.json()).id;
}

const storedCharge = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('zunivo-pix-charge') ?? 'null'));
const paymentsNamed = async (name) => (await env.server.admin('/admin/payments')).payments.filter((p) => p.voterName === name);

// What the sheet shows of its charge.
const sheet = (page, scope = '') => page.evaluate((s) => {
  const q = (id) => document.querySelector(`${s} #${id}`.trim());
  return {
    form: !q('vote-form').hidden, pix: !q('pix').hidden, pay: !q('pix-pay').hidden, again: !q('vote-again').hidden,
    eyebrow: q('pix-eyebrow').textContent, title: q('pix-title').textContent, status: q('pix-status').textContent,
    payload: q('pix-payload').value,
  };
}, scope);

test('a reload or a reopened tab keeps waiting for the charge, and its confirmation still arrives', async () => {
  await env.server.openSession({ minutes: 7 });
  const context = await env.browser.newContext({ viewport: { width: 360, height: 740 } });
  const { page, problems } = await newPage(context, `${env.server.url}/voto`);
  const sent = page.waitForRequest(isPath('/api/votes'));
  const id = await charge(page);
  assert.match((await sent).headers()['idempotency-key'], /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  const stored = await storedCharge(page);
  assert.deepEqual([stored.id, stored.urna, stored.votes, stored.state], [id, 'right', 5, 'pending']);
  assert.ok(!JSON.stringify(await page.evaluate(() => ({ ...localStorage }))).includes(CPF), 'the CPF is never stored');
  await page.waitForFunction(() => /^A rodada termina em 0[67]:\d\d$/.test(document.getElementById('pix-clock').textContent));
  const waiting = await sheet(page);
  assert.deepEqual({ ...waiting, payload: undefined }, {
    form: false, pix: true, pay: true, again: false, eyebrow: 'Pix gerado', title: 'R$ 5,00 · 5 votos na urna 13',
    status: 'Aguardando pagamento…', payload: undefined,
  });

  await page.reload();
  await page.waitForSelector('#pix:not([hidden])');
  await page.waitForFunction(() => document.getElementById('round-status').textContent === 'Rodada no ar · 22 × 13');
  assert.deepEqual(await sheet(page), waiting);
  await page.waitForFunction(() => document.getElementById('pix-qr').naturalWidth > 0);
  const other = await newPage(context, `${env.server.url}/voto`);
  await other.page.waitForSelector('#pix:not([hidden])');
  assert.deepEqual(await sheet(other.page), waiting);
  await page.screenshot({ path: await screenshotPath('voto-reloaded-waiting-phone.png'), fullPage: true });

  await env.server.confirm(id);
  for (const tab of [page, other.page]) await waitText(tab, '#pix-status', CONFIRMED);
  assert.deepEqual(await sheet(page), {
    ...waiting, pay: false, again: true, eyebrow: 'Pix pago', status: CONFIRMED,
  });
  assert.equal((await storedCharge(page)).state, 'confirmed');
  await page.screenshot({ path: await screenshotPath('voto-confirmed-after-reload-phone.png'), fullPage: true });

  // the outcome is still there after a reload, until the viewer votes again
  await page.reload();
  await waitText(page, '#pix-status', CONFIRMED);
  await page.locator('#vote-again').click();
  await page.waitForSelector('#vote-form:not([hidden])');
  assert.equal(await page.locator('#pix').isVisible(), false);
  assert.equal(await storedCharge(page), null);
  assert.deepEqual([...problems, ...other.problems], []);
  await context.close();
});

test('a second click, or a second submit, while the charge is being made makes one charge', async () => {
  await env.server.openSession({ minutes: 7 });
  const context = await env.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, problems } = await newPage(context, `${env.server.url}/voto`);
  const posts = [];
  page.on('request', (r) => { if (isPath('/api/votes')(r)) posts.push(r.headers()['idempotency-key']); });
  const name = 'Dois Cliques';
  await page.waitForSelector('#vote-form:not([hidden])');
  await page.locator('.side-card.left').click();
  await page.locator('#voter-name').fill(name);
  await page.locator('#voter-cpf').fill(CPF);
  const answered = page.waitForResponse(isPath('/api/votes'));
  // both land before any answer can: the sheet itself must refuse the second
  await page.evaluate(() => {
    const form = document.getElementById('vote-form');
    form.requestSubmit();
    form.requestSubmit();
  });
  await answered;
  await page.waitForSelector('#pix:not([hidden])');
  assert.equal(posts.length, 1);
  assert.equal((await paymentsNamed(name)).length, 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test('an answer lost to a reload is found again with the same key, so the server makes one charge', async () => {
  await env.server.openSession({ minutes: 7 });
  const context = await env.browser.newContext({ viewport: { width: 360, height: 740 }, serviceWorkers: 'block' });
  const { page, problems } = await newPage(context, `${env.server.url}/voto`);
  const name = 'Recarregou Antes';
  const keys = [];
  page.on('request', (r) => { if (isPath('/api/votes')(r)) keys.push(r.headers()['idempotency-key']); });
  let first;
  // the server makes the charge, but its answer never reaches the page
  await page.route('**/api/votes', async (route) => {
    first = await (await route.fetch()).json();
    await route.abort('timedout');
  });
  await page.waitForSelector('#vote-form:not([hidden])');
  await page.locator('.side-card.nulo').click();
  await page.locator('#chips [data-reais="20"]').click();
  await page.locator('#voter-name').fill(name);
  await page.locator('#voter-cpf').fill(CPF);
  await page.locator('#submit').click();
  await page.waitForSelector('#form-error:not([hidden])');
  assert.match(await text(page, '#form-error'), /^Sem conexão com o servidor\. .+ Detalhe técnico: .+$/);
  assert.ok(first?.id, JSON.stringify(first));
  await page.unroute('**/api/votes');
  await page.reload();

  // the same vote comes back filled in, except the CPF, which is never kept
  await page.waitForSelector('#vote-form:not([hidden])');
  assert.deepEqual(await page.evaluate(() => ({
    side: document.querySelector('input[name="urna"]:checked')?.value,
    reais: document.getElementById('reais').value,
    name: document.getElementById('voter-name').value,
    cpf: document.getElementById('voter-cpf').value,
  })), { side: 'nulo', reais: '20', name, cpf: '' });
  const again = await charge(page, { side: 'nulo', reais: '20', name });
  assert.equal(again, first.id);
  assert.equal(keys.length, 2);
  assert.equal(keys[1], keys[0]);
  assert.equal((await paymentsNamed(name)).length, 1);
  assert.equal(await page.locator('#pix-payload').inputValue(), first.pix.payload);
  assert.deepEqual(problems.filter((p) => !OFFLINE.test(p)), []);
  await context.close();
});

test('a server outage mid-payment: the page says so, keeps trying, and confirms once the server is back', async () => {
  await env.server.openSession({ minutes: 7 });
  const context = await env.browser.newContext({ viewport: { width: 360, height: 740 } });
  const { page, problems } = await newPage(context, `${env.server.url}/voto`);
  const id = await charge(page);
  await env.server.halt();
  await page.waitForFunction(() => document.getElementById('pix-status').textContent
    === 'Aguardando pagamento… Sem resposta do servidor agora; seguimos tentando.');
  assert.equal(await page.locator('#pix-qr').isVisible(), true);
  await page.screenshot({ path: await screenshotPath('voto-server-away-phone.png'), fullPage: true });
  await env.server.resume();
  await env.server.confirm(id);
  await waitText(page, '#pix-status', CONFIRMED);
  assert.deepEqual(problems.filter((p) => !OFFLINE.test(p)), []);
  await context.close();
});

test('a slow payer: polling alone still meets a payment made long after three minutes', async () => {
  await env.server.openSession({ minutes: 7 });
  const context = await env.browser.newContext({ viewport: { width: 360, height: 740 }, serviceWorkers: 'block' });
  const page = await context.newPage();
  const problems = watchPage(page);
  await page.clock.install();
  // no event stream: only polling can bring the confirmation
  await page.route('**/api/events', (route) => route.abort());
  await page.goto(`${env.server.url}/voto`);
  const id = await charge(page);
  const polls = [];
  page.on('request', (r) => { if (isPath(`/api/votes/${id}`)(r)) polls.push(r); });

  await page.clock.fastForward('05:00');
  await page.waitForFunction(() => /^A rodada termina em 0[12]:\d\d$/.test(document.getElementById('pix-clock').textContent));
  assert.equal(await text(page, '#pix-status'), 'Aguardando pagamento…');
  await env.server.confirm(id);
  const before = polls.length;
  await page.clock.runFor(15000); // the longest wait between two polls
  await waitText(page, '#pix-status', CONFIRMED);
  assert.ok(polls.length > before, 'the confirmation came by polling');
  assert.deepEqual(problems.filter((p) => !OFFLINE.test(p)), []);
  await context.close();
});

test('a Pix paid after its session closed shows as late on the page and in the console', async () => {
  await env.server.openSession({ minutes: 7 });
  const context = await env.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, problems } = await newPage(context, `${env.server.url}/voto`);
  const name = 'Pagou Tarde';
  const id = await charge(page, { side: 'left', reais: '10', name });
  await env.server.closeSession();
  await waitText(page, '#pix-clock',
    'A rodada terminou: um Pix pago agora não entra na contagem e o valor volta para a sua conta.');
  await env.server.confirm(id);
  await waitText(page, '#pix-status', LATE);
  assert.deepEqual({ ...(await sheet(page)), payload: undefined }, {
    form: false, pix: true, pay: false, again: true, eyebrow: 'Pix fora do prazo', title: 'R$ 10,00 · 10 votos na urna 22',
    status: LATE, payload: undefined,
  });
  await page.screenshot({ path: await screenshotPath('voto-late-desktop.png'), fullPage: true });
  // The sandbox refunds on the server's refund worker: the console is opened once that is on record.
  let late;
  for (const until = Date.now() + 10000; Date.now() < until; await new Promise((r) => setTimeout(r, 50))) {
    [late] = await paymentsNamed(name);
    if (late.refund?.status === 'done') break;
  }
  assert.equal(late.status, 'late');
  assert.deepEqual(late.refund?.status, 'done');

  const admin = await newPage(context, `${env.server.url}/admin`);
  await admin.page.locator('#email').fill(env.server.email);
  await admin.page.locator('#password').fill(env.server.password);
  await admin.page.locator('#gate button[type="submit"]').click();
  await admin.page.locator(`#session-history tr[data-id="${late.roundId}"]`).click();
  await admin.page.waitForFunction((n) => [...document.querySelectorAll('#payments tr')]
    .some((tr) => tr.cells[1].textContent === n), name);
  const row = await admin.page.$$eval('#payments tr', (trs, n) => trs.map((tr) => [...tr.cells].map((td) => td.textContent))
    .find((cells) => cells[1] === n), name);
  assert.deepEqual(row.slice(2, 5), ['22', '10', '10']);
  assert.match(row[5], /^Pix fora do prazoDevolvido · pago em \d\d\/\d\d\/\d{4}, \d\d:\d\d:\d\d$/);
  const history = await admin.page.$eval(`#session-history tr[data-id="${late.roundId}"] td.refunds`, (td) => td.textContent);
  assert.equal(history, '1 fora do prazo (R$ 10,00) · 1 devolvido (R$ 10,00)');
  assert.equal(await admin.page.locator('#payments td.status').evaluateAll((tds) => tds.some((td) => /^(confirmed|late|pending)/.test(td.textContent))), false);
  await admin.page.screenshot({ path: await screenshotPath('admin-late-pix-desktop.png'), fullPage: true });
  assert.deepEqual([...problems, ...admin.problems], []);
  await context.close();
});

test('when the round is about to end the charge is refused with the server\'s own words', async () => {
  const server = await startVoteServer({ env: { ZUNIVO_CHARGE_MARGIN_SECONDS: '600' } });
  try {
    await server.openSession({ minutes: 7 });
    const context = await env.browser.newContext({ viewport: { width: 360, height: 740 } });
    const { page, problems } = await newPage(context, `${server.url}/voto`);
    await page.waitForSelector('#vote-form:not([hidden])');
    await page.locator('.side-card.left').click();
    await page.locator('#voter-name').fill('Quase Fim');
    await page.locator('#voter-cpf').fill(CPF);
    await page.locator('#submit').click();
    await waitText(page, '#form-error', ROUND_ENDING);
    assert.equal(await page.locator('#pix').isVisible(), false);
    assert.equal(await page.locator('#submit').isDisabled(), false);
    assert.deepEqual(problems.filter((p) => !/status of 409/.test(p)), []);
    await context.close();
  } finally {
    await server.stop();
  }
});

test('the stage\'s dialog reopened while a charge waits shows that charge, never the form', async () => {
  await env.server.openSession({ minutes: 7 });
  const context = await env.browser.newContext({ viewport: { width: 360, height: 740 } });
  const { page, problems } = await newPage(context, `${env.server.url}/`);
  const posts = [];
  page.on('request', (r) => { if (isPath('/api/votes')(r)) posts.push(r); });
  await page.locator('#vote-now').click();
  const id = await charge(page, { scope: '#vote-modal', side: 'left', reais: '10', name: 'Volta ao Palco' });
  const waiting = await sheet(page, '#vote-modal');
  await page.locator('#close-vote').click();
  await page.locator('#vote-now').click();
  await page.waitForFunction(() => document.querySelector('#vote-modal #round-status').textContent === 'Rodada no ar · 22 × 13');
  assert.deepEqual(await sheet(page, '#vote-modal'), waiting);
  assert.equal(waiting.form, false);

  // a reloaded stage: the same charge, still waited for
  await page.reload();
  await page.locator('#vote-now').click();
  await page.waitForSelector('#vote-modal #pix:not([hidden])');
  assert.deepEqual(await sheet(page, '#vote-modal'), waiting);
  assert.equal(await page.locator('#vote-modal').getAttribute('data-pending-pix'), id);
  await page.screenshot({ path: await screenshotPath('pix-dialog-reopened-phone.png') });
  assert.equal(posts.length, 1);

  // its confirmation closes the dialog so the stage's own vote is in view; reopened, it says so
  await env.server.confirm(id);
  await page.waitForFunction(() => !document.getElementById('vote-modal').open);
  await page.waitForFunction(() => document.getElementById('board-left').querySelector('.pts').textContent === '10',
    null, { timeout: 10000 });
  await page.locator('#vote-now').click();
  assert.deepEqual(await sheet(page, '#vote-modal'), { ...waiting, pay: false, again: true, eyebrow: 'Pix pago', status: CONFIRMED });
  await page.screenshot({ path: await screenshotPath('pix-dialog-confirmed-phone.png') });
  await page.locator('#vote-modal #vote-again').click();
  await page.waitForSelector('#vote-modal #vote-form:not([hidden])');
  assert.equal(await page.locator('#vote-modal').getAttribute('data-pending-pix'), null);
  assert.deepEqual(problems, []);
  await context.close();
});
