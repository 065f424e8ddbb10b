// The vote page as a viewer uses it on a phone (390 × 844, touch) against the real vote server: a CPF
// fixed in the middle, refusals in plain Portuguese, the round followed live, and the amount on the Pix.
import test from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath } from './support.mjs';
import { useVoteServerAndBrowser, watchPage } from './voteServer.mjs';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const env = useVoteServerAndBrowser();

async function openPhone() {
  // requests are rerouted by some tests, which the service worker would otherwise answer itself
  const context = await env.browser.newContext({ ...PHONE, serviceWorkers: 'block' });
  const page = await context.newPage();
  const problems = watchPage(page);
  const charges = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/api/votes') charges.push(request.postDataJSON());
  });
  await page.goto(`${env.server.url}/voto`);
  return { context, page, problems, charges };
}

const text = (page, selector) => page.locator(selector).textContent();
// The error line as a person reads it, without its small-print detail.
const errorLine = (page) => page.locator('#form-error').evaluate((line) =>
  [...line.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.textContent).join('').trim());
const shot = async (page, name) => page.screenshot({ path: await screenshotPath(`voto-phone-${name}.png`), fullPage: true });
const statusIs = (page, line) => page.waitForFunction((l) => document.getElementById('round-status').textContent === l, line);

test('a CPF fixed in the middle keeps its caret, and each refusal says what to fix', async () => {
  await env.server.openSession({ minutes: 7 });
  const { context, page, problems, charges } = await openPhone();
  await page.waitForSelector('#vote-form:not([hidden])');
  await page.locator('.side-card.right').tap();

  // the 5th digit deleted and 9 typed in its place
  const cpf = page.locator('#voter-cpf');
  await cpf.tap();
  await page.keyboard.type('52998224725');
  await cpf.evaluate((input) => input.setSelectionRange(6, 6));
  await page.keyboard.press('Backspace');
  await page.keyboard.type('9');
  assert.deepEqual(await cpf.evaluate((input) => [input.value, input.selectionStart]), ['529.992.247-25', 6]);

  const cases = [
    // [name, cpf, message]
    ['   ', '529.982.247-25', 'Digite o seu nome.'],
    ['Ana', '529.992.247-25', 'Estes números não formam um CPF válido. Confira os dígitos.'],
    ['Ana', '529.982', 'Digite os 11 dígitos do CPF, como em 000.000.000-00.'],
  ];
  for (const [name, typed, message] of cases) {
    await page.locator('#voter-name').fill(name);
    await cpf.fill(typed);
    await page.locator('#submit').tap();
    await page.waitForFunction((m) => document.getElementById('form-error').textContent === m, message);
    assert.equal(await page.locator('#form-error').isVisible(), true);
  }
  await shot(page, 'cpf-refused');
  assert.deepEqual(charges, [], 'nothing is sent before the form is right');

  // the server's and the engine's words are only the small print
  await page.locator('#voter-name').fill('Ana');
  await cpf.fill('529.982.247-25');
  const refusals = [
    [(route) => route.abort('internetdisconnected'), 'Sem conexão com o servidor. Confira a sua internet e tente de novo.'],
    [(route) => route.fulfill({
      status: 400, contentType: 'application/json',
      body: JSON.stringify({ error: 'voterName esperado nome de 1 a 40 caracteres; recebido "   "' }),
    }), 'O servidor não aceitou estes dados. Confira o que foi preenchido.'],
  ];
  for (const [answer, message] of refusals) {
    await page.route('**/api/votes', answer);
    const before = charges.length;
    await page.locator('#submit').tap();
    await page.waitForSelector('#form-error .error-detail');
    assert.equal(await errorLine(page), message);
    assert.match(await text(page, '#form-error .error-detail'), /^Detalhe técnico: \S/);
    assert.equal(await page.locator('#submit').isDisabled(), false);
    assert.equal(charges.length, before + 1);
    await shot(page, `refused-${charges.length}`);
    await page.unroute('**/api/votes');
  }
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
  await context.close();
});

test('the round line and the scores follow the session live, and the Pix shows what it costs', async () => {
  await env.server.openSession({ minutes: 7 });
  const { context, page, problems, charges } = await openPhone();
  await statusIs(page, 'Rodada no ar · 22 × 13');
  assert.deepEqual(await page.$$eval('.side-score', (all) => all.map((s) => s.textContent)), ['0 votos', '0 votos', '0 votos']);

  // paid votes of others reach the cards under their own side
  for (const [urna, reais] of [['right', 7], ['left', 5], ['right', 6]]) await env.server.confirm(await env.server.charge({ urna, reais }));
  await page.waitForFunction(() => document.getElementById('score-right').textContent === '13 votos');
  assert.equal(await text(page, '#score-left'), '5 votos');
  assert.equal(await text(page, '#score-nulo'), '0 votos');
  assert.equal(await page.locator('.side-card.right #score-right').count(), 1);
  await shot(page, 'scores-live');

  // the close reaches the page with no reload; a new session brings the form back
  await env.server.closeSession();
  await statusIs(page, 'A rodada terminou. Volte para a próxima!');
  assert.equal(await page.locator('#vote-form').isVisible(), false);
  await shot(page, 'round-over');
  await env.server.openSession({ minutes: 7 });
  await statusIs(page, 'Rodada no ar · 22 × 13');
  assert.equal(await page.locator('#vote-form').isVisible(), true);
  assert.equal(await text(page, '#score-right'), '0 votos');

  // a chip stays lit only for its own amount
  const pressed = () => page.$$eval('#chips [data-reais]', (chips) =>
    chips.filter((c) => c.getAttribute('aria-pressed') === 'true').map((c) => c.dataset.reais));
  await page.locator('#chips [data-reais="50"]').tap();
  assert.deepEqual(await pressed(), ['50']);
  await page.locator('#reais').fill('30');
  assert.deepEqual(await pressed(), []);
  await page.locator('#reais').fill('20');
  assert.deepEqual(await pressed(), ['20']);
  await page.locator('#chips [data-reais="50"]').tap();

  await page.locator('.side-card.right').tap();
  await page.locator('#voter-name').fill('  Bia Lima ');
  await page.locator('#voter-cpf').fill('111.444.777-35');
  await page.locator('#submit').tap();
  await page.waitForSelector('#pix:not([hidden])');
  assert.deepEqual(charges, [{ urna: 'right', reais: 50, voterName: 'Bia Lima', voterCpf: '11144477735' }]);
  assert.equal(await text(page, '#pix-title'), 'R$ 50,00 · 50 votos na urna 13');
  await page.waitForFunction(() => document.getElementById('pix-qr').naturalWidth > 0);
  await shot(page, 'pix-amount');
  assert.deepEqual(problems, []);
  await context.close();
});
