// The vote page (/voto) in Chromium against the real vote server: the sheet's checks, the Pix charge and
// the wait for its payment.
import test from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath } from './support.mjs';
import { useVoteServerAndBrowser, watchPage } from './voteServer.mjs';

const XSS_NAME = '<img src=x onerror=alert(1)>';
const env = useVoteServerAndBrowser();

// `intercept`: requests are rerouted by the test, which the service worker would otherwise answer itself.
// `deaf`: the page never hears the event stream, as one that missed a close.
async function openVoto(viewport, { permissions = [], intercept = false, deaf = false } = {}) {
  const context = await env.browser.newContext({ viewport, serviceWorkers: intercept ? 'block' : 'allow' });
  if (deaf) await context.route('**/api/events', (route) => route.abort());
  if (permissions.length) await context.grantPermissions(permissions, { origin: env.server.url });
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

test('with no session the page says so and offers no form', async () => {
  await env.server.closeSession().catch(() => {});
  const { context, page, problems } = await openVoto({ width: 360, height: 740 });
  await page.waitForFunction(() => document.getElementById('round-status').textContent
    === 'Nenhuma rodada aberta. Volte daqui a pouco.');
  assert.equal(await page.locator('#vote-form').isVisible(), false);
  assert.equal(await page.title(), 'Votar · Zunivo');
  await page.screenshot({ path: await screenshotPath('voto-no-session-phone.png'), fullPage: true });
  assert.deepEqual(problems, []);
  await context.close();
});

for (const [name, viewport] of [['phone', { width: 360, height: 740 }], ['desktop', { width: 1280, height: 800 }]]) {
  test(`a viewer votes with Pix on the vote page (${name})`, async () => {
    await env.server.openSession({ minutes: 7 });
    const { context, page, problems, charges } = await openVoto(viewport, {
      permissions: ['clipboard-read', 'clipboard-write'],
    });
    await page.waitForFunction(() => document.getElementById('round-status').textContent === 'Rodada no ar · 22 × 13');
    assert.equal(await page.locator('#vote-form').isVisible(), true);
    for (const side of ['left', 'right', 'nulo']) assert.match(await text(page, `#score-${side}`), /^\d+ votos$/);
    assert.equal(await text(page, '#votes-hint'), 'R$ 10 = 10 votos');
    await page.screenshot({ path: await screenshotPath(`voto-form-${name}.png`), fullPage: true });

    // amounts: chips, the hint, snapping on leaving the field
    await page.locator('#chips [data-reais="50"]').click();
    assert.equal(await page.locator('#reais').inputValue(), '50');
    assert.deepEqual(await page.$$eval('#chips [data-reais]', (chips) => chips.map((c) => c.getAttribute('aria-pressed'))),
      ['false', 'false', 'false', 'true', 'false']);
    assert.equal(await text(page, '#votes-hint'), 'R$ 50 = 50 votos');
    for (const [typed, hint] of [['4', 'Mínimo R$ 5'], ['12.5', 'Só real inteiro conta voto']]) {
      await page.locator('#reais').fill(typed);
      assert.equal(await text(page, '#votes-hint'), hint);
      await page.locator('#voter-name').focus();
      assert.equal(await page.locator('#reais').inputValue(), '5');
      assert.equal(await text(page, '#votes-hint'), 'R$ 5 = 5 votos');
    }
    await page.locator('#chips [data-reais="5"]').click();

    // side, name, and a CPF that fails its check digits: refused before any request
    await page.locator('.side-card.right').click();
    await page.locator('#voter-name').fill(XSS_NAME);
    await page.locator('#voter-cpf').pressSequentially('529.982.247-26x9');
    assert.equal(await page.locator('#voter-cpf').inputValue(), '529.982.247-26');
    await page.locator('#submit').click();
    await page.waitForSelector('#form-error:not([hidden])');
    assert.equal(await text(page, '#form-error'), 'Estes números não formam um CPF válido. Confira os dígitos.');
    assert.deepEqual(charges, []);
    await page.screenshot({ path: await screenshotPath(`voto-cpf-refused-${name}.png`), fullPage: true });

    await page.locator('#voter-cpf').fill('');
    await page.locator('#voter-cpf').pressSequentially('52998224725');
    const [charged] = await Promise.all([
      page.waitForResponse((response) => new URL(response.url()).pathname === '/api/votes'),
      page.locator('#submit').click(),
    ]);
    const chargeId = (await charged.json()).id;
    await page.waitForSelector('#pix:not([hidden])');
    assert.deepEqual(charges, [{ urna: 'right', reais: 5, voterName: XSS_NAME, voterCpf: '52998224725' }]);
    assert.equal(await page.locator('#form-error').isVisible(), false);
    assert.equal(await page.locator('#vote-form').isVisible(), false);
    assert.equal(await text(page, '#pix-title'), 'R$ 5,00 · 5 votos na urna 13');
    assert.equal(await text(page, '#pix-status'), 'Aguardando pagamento…');
    await page.waitForFunction(() => document.getElementById('pix-qr').naturalWidth > 0);
    assert.match(await page.locator('#pix-qr').getAttribute('src'), /^data:image\/png;base64,/);
    const payload = await page.locator('#pix-payload').inputValue();
    assert.ok(payload.startsWith('000201'), payload);
    assert.equal(await page.locator('#pix-payload').getAttribute('rows'), '4');
    await page.locator('#copy-pix').click();
    await page.waitForFunction(() => document.getElementById('copy-pix').textContent === 'Copiado');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), payload);
    // the vote page keeps no pending marker
    assert.equal(await page.evaluate(() => document.documentElement.dataset.pendingPix), undefined);
    await page.screenshot({ path: await screenshotPath(`voto-pix-waiting-${name}.png`), fullPage: true });

    // polling meets the confirmation
    await page.waitForRequest((request) => new URL(request.url()).pathname === `/api/votes/${chargeId}`);
    await env.server.confirm(chargeId);
    await page.waitForFunction(() => document.getElementById('pix-status').textContent === 'Voto confirmado!');
    assert.equal(await text(page, '#pix-title'), 'R$ 5,00 · 5 votos na urna 13');
    assert.equal(await page.locator('#pix-qr').isVisible(), false);
    assert.equal(await page.locator('#vote-again').isVisible(), true);
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    await page.screenshot({ path: await screenshotPath(`voto-confirmed-${name}.png`), fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
}

test('a refused or failed charge gives the form back with the reason in Portuguese', async () => {
  await env.server.openSession({ minutes: 7 });
  const { context, page, problems } = await openVoto({ width: 360, height: 740 }, { intercept: true, deaf: true });
  const keys = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/api/votes') keys.push(request.headers()['idempotency-key']);
  });
  await page.waitForSelector('#vote-form:not([hidden])');
  await page.locator('.side-card.left').click();
  await page.locator('#voter-name').fill('Ana');
  await page.locator('#voter-cpf').fill('935.411.347-80');

  const cases = [
    ['O servidor está com problemas agora. Tente de novo em instantes. Detalhe técnico: HTTP 503',
      (route) => route.fulfill({ status: 503, body: '' })],
    ['limite de cobranças atingido', (route) => route.fulfill({
      status: 429, contentType: 'application/json', body: JSON.stringify({ error: 'limite de cobranças atingido' }),
    })],
    [/^Sem conexão com o servidor\. Confira a sua internet e tente de novo\. Detalhe técnico: .+$/,
      (route) => route.abort('connectionrefused')],
  ];
  for (const [expected, answer] of cases) {
    await page.route('**/api/votes', answer);
    await page.locator('#submit').click();
    await page.waitForSelector('#form-error:not([hidden])');
    const shown = await text(page, '#form-error');
    if (typeof expected === 'string') assert.equal(shown, expected);
    else assert.match(shown, expected);
    assert.equal(await page.locator('#submit').isDisabled(), false);
    assert.equal(await page.locator('#vote-form').isVisible(), true);
    await page.unroute('**/api/votes');
  }
  await page.screenshot({ path: await screenshotPath('voto-charge-failed-phone.png'), fullPage: true });

  // the real server refusing a charge once the session is closed, to a page that did not hear the close
  await env.server.closeSession();
  await page.locator('#submit').click();
  await page.waitForFunction(() => !document.getElementById('form-error').hidden
    && !document.getElementById('form-error').textContent.startsWith('Sem conexão'));
  assert.notEqual(await text(page, '#form-error'), '');
  assert.equal(await page.locator('#submit').isDisabled(), false);
  // a refusal made no charge, so the next try is a new one; a request with no answer may have made one,
  // so its retry goes with the same key
  assert.equal(keys.length, 4);
  assert.equal(new Set(keys.slice(0, 3)).size, 3, JSON.stringify(keys));
  assert.equal(keys[3], keys[2]);
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
  await context.close();
});
