// The admin console as the streamer uses it on a phone (390 × 844, touch) against the real vote server.
import test from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath } from './support.mjs';
import { useVoteServerAndBrowser, watchPage } from './voteServer.mjs';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const env = useVoteServerAndBrowser();

async function openAdmin() {
  const context = await env.browser.newContext({ ...PHONE, serviceWorkers: 'block' });
  const page = await context.newPage();
  const problems = watchPage(page);
  // every login the page asks for, counted as it is asked, before any answer
  await page.addInitScript(() => {
    window.__logins = 0;
    const fetchNow = window.fetch.bind(window);
    window.fetch = (url, init) => {
      if (String(url).endsWith('/admin/login')) window.__logins += 1;
      return fetchNow(url, init);
    };
  });
  await page.goto(`${env.server.url}/admin`);
  return { context, page, problems };
}

test('the login shows it is working and takes one press', async () => {
  const { context, page, problems } = await openAdmin();
  // the login is held until the test has looked at the button
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/admin/login', async (route) => {
    await held;
    await route.continue();
  });
  await page.locator('#email').fill(env.server.email);
  await page.locator('#password').fill(env.server.password);
  const button = page.locator('#gate button[type="submit"]');
  await button.tap();
  await page.waitForFunction(() => document.querySelector('#gate button[type="submit"]').disabled);
  assert.equal(await button.textContent(), 'Entrando…');
  assert.equal(await page.locator('#gate').getAttribute('aria-busy'), 'true');
  // a second press and Enter in the password field send nothing more
  await button.tap({ force: true });
  await page.locator('#password').press('Enter');
  assert.equal(await page.evaluate(() => window.__logins), 1);
  await page.screenshot({ path: await screenshotPath('admin-phone-login-busy.png') });
  release();
  await page.waitForSelector('#desk:not([hidden])');
  assert.equal(await page.evaluate(() => window.__logins), 1);
  assert.equal(await button.textContent(), 'Entrar');
  assert.equal(await button.isDisabled(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('on a phone the desk needs no sideways scrolling and a handle stays whole', async () => {
  await env.server.openSession({ minutes: 7 });
  await env.server.confirm(await env.server.charge({ urna: 'left', reais: 12, voterName: '@joaozinho_gamer' }));
  const { context, page, problems } = await openAdmin();
  await page.locator('#email').fill(env.server.email);
  await page.locator('#password').fill(env.server.password);
  await page.locator('#gate button[type="submit"]').tap();
  await page.waitForSelector('#desk:not([hidden])');
  const name = page.locator('#payments td', { hasText: '@joaozinho_gamer' });
  await name.waitFor();
  await page.waitForSelector('#session-history tr:not(.empty)');

  const layout = await page.evaluate(() => {
    const range = document.createRange();
    const cell = [...document.querySelectorAll('#payments td')].find((td) => td.textContent === '@joaozinho_gamer');
    range.selectNodeContents(cell);
    return {
      page: document.scrollingElement.scrollWidth,
      tables: [...document.querySelectorAll('.table-scroll')].map((box) => box.scrollWidth - box.clientWidth),
      nameLines: range.getClientRects().length,
      labels: ['#payments td:nth-child(2)', '#session-history td:nth-child(6)']
        .map((selector) => getComputedStyle(document.querySelector(selector), '::before').content),
    };
  });
  assert.deepEqual(layout, { page: 390, tables: [0, 0], nameLines: 1, labels: ['"Quem"', '"Reais"'] });
  await page.screenshot({ path: await screenshotPath('admin-phone-desk.png'), fullPage: true });

  // this session has paid votes: simulated ones are asked for first, and a "no" sends nothing
  const fakes = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/admin/round/fake-vote') fakes.push(request.method());
  });
  // the streamer's answers: "no", then "yes"
  await page.evaluate(() => {
    window.__asked = [];
    const answers = [false, true];
    window.confirm = (message) => {
      window.__asked.push(message);
      return answers.shift();
    };
  });
  const answered = page.waitForResponse((response) => new URL(response.url()).pathname === '/admin/round/fake-vote');
  await page.locator('#fake-votes').tap();
  assert.deepEqual(fakes, []);
  await page.locator('#fake-votes').tap();
  await answered;
  const asked = await page.evaluate(() => window.__asked);
  assert.deepEqual(asked, Array(2).fill(
    'Esta sessão já tem votos pagos. Votos fake entram no mesmo placar, mas não são dinheiro. Simular mesmo assim?'));
  assert.deepEqual(fakes, ['POST']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('on a phone a continued session and its simulated votes read plainly in the history', async () => {
  await env.server.openSession({ minutes: 5 });
  await env.server.confirm(await env.server.charge({ urna: 'right', reais: 9, voterName: 'Paula Reis' }));
  for (let i = 0; i < 2; i += 1) await env.server.admin('/admin/round/fake-vote', { method: 'POST', body: {} });
  await env.server.admin('/admin/round/continue', {
    method: 'POST', body: { leftLabel: '22', rightLabel: '13', durationMs: 3 * 60000, loop: false },
  });
  const { payments } = await env.server.admin('/admin/payments');
  const { rounds: [session] } = await env.server.admin('/admin/rounds');
  const fakeVotes = payments.filter((p) => p.roundId === session.id && p.status === 'simulated')
    .reduce((sum, p) => sum + p.votes, 0);
  const fake = `inclui ${fakeVotes} ${fakeVotes === 1 ? 'voto fake' : 'votos fake'}`;

  const { context, page, problems } = await openAdmin();
  await page.locator('#email').fill(env.server.email);
  await page.locator('#password').fill(env.server.password);
  await page.locator('#gate button[type="submit"]').tap();
  await page.waitForSelector('#desk:not([hidden])');
  await page.waitForSelector(`#session-history tr.on[data-id="${session.id}"]`);
  assert.equal(await page.locator('#simulated-line').textContent(), `Este placar ${fake} (sem dinheiro).`);
  const card = await page.$eval('#session-history tr.on', (tr) => [...tr.cells].map((td) => td.textContent));
  assert.match(card[1], /^(\d+ s|\d+ min( \d+ s)?)em 2 partes$/);
  assert.equal(card[5], `9${fake}`);
  const layout = await page.evaluate(() => ({
    page: document.scrollingElement.scrollWidth,
    tables: [...document.querySelectorAll('.table-scroll')].map((box) => box.scrollWidth - box.clientWidth),
  }));
  assert.deepEqual(layout, { page: 390, tables: [0, 0] });
  await page.screenshot({ path: await screenshotPath('admin-phone-history.png'), fullPage: true });
  assert.deepEqual(problems, []);
  await context.close();
});
