// The public Pix stage in Chromium against the real vote server: it follows the sessions the operator
// opens, animates every paid vote once, announces it censored, and its home dialog sells a vote.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import { screenshotPath } from './support.mjs';
import { useVoteServerAndBrowser, watchPage } from './voteServer.mjs';

const FIT = await fs.readFile(new URL('./stageTextFit.js', import.meta.url), 'utf8');

const SIZES = [['phone', { width: 360, height: 740 }], ['desktop', { width: 1280, height: 800 }]];
const XSS_NAME = '<img src=x onerror=alert(1)>';
const env = useVoteServerAndBrowser();

// Every phase a box was painted in, and every vote its board's feed showed (a vote stays in the feed for
// its whole typing, close to two seconds, so even a stalled frame or two never hides one).
function recordStage() {
  window.__phases = { left: [], right: [] };
  window.__feeds = { left: [], right: [] };
  document.addEventListener('DOMContentLoaded', () => {
    for (const side of ['left', 'right']) {
      const box = document.getElementById(`urna-${side}`);
      new MutationObserver(() => window.__phases[side].push(box.dataset.phase))
        .observe(box, { attributes: true, attributeFilter: ['data-phase'] });
      const board = document.getElementById(`board-${side}`);
      new MutationObserver(() => {
        const feed = board.querySelector('.feed')?.textContent ?? '';
        const seen = window.__feeds[side];
        if (feed !== '' && feed !== seen[seen.length - 1]) seen.push(feed);
      }).observe(board, { subtree: true, childList: true, characterData: true });
    }
  });
}

// `intercept`: requests are rerouted by the test, which the service worker would otherwise answer itself.
async function openStage(viewport, { intercept = false } = {}) {
  const context = await env.browser.newContext({ viewport, serviceWorkers: intercept ? 'block' : 'allow' });
  const page = await context.newPage();
  const problems = watchPage(page);
  await page.addInitScript(recordStage);
  await page.goto(`${env.server.url}/`);
  await page.waitForSelector('#urna-left .keys');
  return { context, page, problems };
}

const text = (page, selector) => page.locator(selector).textContent();
const feeds = (page) => page.evaluate(() => window.__feeds);
const idleBoxes = (page) => page.evaluate(() =>
  ['left', 'right'].every((side) => ['idle', undefined].includes(document.getElementById(`urna-${side}`).dataset.phase)));

async function paidVote(urna, reais, voterName) {
  const id = await env.server.charge({ urna, reais, voterName });
  await env.server.confirm(id);
  return id;
}

test('the stage waits for the operator, follows the session and animates each paid vote once', async () => {
  await env.server.closeSession().catch(() => {});
  const { context, page, problems } = await openStage({ width: 430, height: 764 });
  await page.waitForFunction(() => document.getElementById('mode-note').textContent === 'Aguardando o admin começar a sessão');
  assert.equal(await page.locator('#vote-now').isVisible(), false);
  assert.equal(await page.locator('#mode-pill').count(), 0);
  assert.equal(await page.locator('.test-controls').count(), 0);
  assert.equal(await text(page, '#hint'), '1 real = 1 voto · mínimo R$ 5');
  assert.equal(await page.locator('.topbar').getAttribute('class'), 'topbar credits');
  await page.screenshot({ path: await screenshotPath('pix-stage-waiting.png') });

  await env.server.openSession({ minutes: 5 });
  await page.waitForFunction(() => document.getElementById('mode-note').textContent === 'Cada real é um voto · Pix');
  assert.equal(await page.locator('#vote-now').isVisible(), true);
  assert.match(await text(page, '#clock'), /^0[45]:\d\d$/);

  await paidVote('left', 5, 'Ana Maria');
  await paidVote('left', 7, 'Bruno');
  await paidVote('right', 12, 'Mariana Souza');
  await page.waitForFunction(() => document.getElementById('vote-callout').textContent === 'mar** votou no 13');
  assert.equal(await page.locator('#vote-callout').getAttribute('class'), 'vote-callout right');
  await page.waitForFunction(() => document.querySelector('#urna-left .digit-box') !== null);
  await page.screenshot({ path: await screenshotPath('pix-stage-typing.png') });
  // the ballot boxes are the desktop stage's: their keys read and fit here too
  assert.deepEqual(await page.evaluate(`(() => { ${FIT} })()`), []);
  await page.waitForFunction(() => document.getElementById('total-points').textContent === '24', null, { timeout: 15000 });
  await page.waitForFunction(() => ['left', 'right'].every((s) => document.getElementById(`urna-${s}`).dataset.phase === 'idle'),
    null, { timeout: 10000 });
  assert.deepEqual(await feeds(page), {
    left: ['PIX ana** · crédito x5 · agrupado (1) · +5', 'PIX bru** · crédito x7 · agrupado (1) · +7'],
    right: ['PIX mar** · crédito x12 · agrupado (1) · +12'],
  });
  assert.equal(await text(page, '#board-left .pts'), '12');
  assert.equal(await text(page, '#board-right .pts'), '12');

  // a null vote raises "Nulos" at once, with no hand
  const before = await page.evaluate(() => JSON.stringify(window.__phases));
  await paidVote('nulo', 6, XSS_NAME);
  await page.waitForFunction(() => document.getElementById('total-nulo').textContent === '6');
  assert.equal(await text(page, '#vote-callout'), '<im** votou nulo');
  assert.equal(await page.locator('#vote-callout').getAttribute('class'), 'vote-callout nulo');
  assert.equal(await page.locator('#vote-callout img').count(), 0);
  assert.equal(await page.evaluate(() => JSON.stringify(window.__phases)), before);
  assert.equal(await page.locator('.arm.pressing').count(), 0);
  assert.equal(await idleBoxes(page), true);
  await page.screenshot({ path: await screenshotPath('pix-stage-callout-nulo.png') });

  // a reload in the middle of the session restores the counted score without replaying hands
  await page.reload();
  await page.waitForFunction(() => document.getElementById('total-points').textContent === '24');
  assert.equal(await text(page, '#total-nulo'), '6');
  assert.equal(await text(page, '#total-diff'), '0');
  assert.equal(await page.locator('#vote-callout').isVisible(), false);
  // A null vote paid now reaches the page after anything replayed to it; once counted, and two frames later,
  // a replayed hand would be on a keypad.
  await paidVote('nulo', 5, 'Depois');
  await page.waitForFunction(() => document.getElementById('total-nulo').textContent === '11');
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.deepEqual(await feeds(page), { left: [], right: [] });
  assert.equal(await idleBoxes(page), true);

  // the operator closes: the winner veil, and the stage waits again
  await env.server.closeSession();
  await page.waitForFunction(() => !document.getElementById('winner-veil').classList.contains('hidden'));
  assert.equal(await text(page, '#winner-title'), 'Empate');
  assert.equal(await text(page, '#winner-score'), '12 × 12');
  assert.equal(await page.locator('#vote-now').isVisible(), false);
  assert.equal(await page.locator('#again').count(), 0);
  assert.equal(await text(page, '#mode-note'), 'Aguardando o admin começar a sessão');
  await page.screenshot({ path: await screenshotPath('pix-stage-finished.png') });
  assert.deepEqual(problems, []);
  await context.close();
});

test('votes confirmed while others still animate end on the server score', async () => {
  await env.server.openSession({ minutes: 5 });
  const { context, page, problems } = await openStage({ width: 430, height: 764 });
  await page.waitForFunction(() => document.getElementById('mode-note').textContent === 'Cada real é um voto · Pix');
  const votes = [['left', 5], ['left', 6], ['right', 9], ['left', 8], ['right', 5], ['nulo', 5], ['right', 11]];
  const ids = await Promise.all(votes.map(([urna, reais], i) => env.server.charge({ urna, reais, voterName: `V${i}` })));
  for (const id of ids) await env.server.confirm(id);
  // the server restates the session (a longer length) while those votes are still on the keypads
  await env.server.admin('/admin/round/duration', {
    method: 'POST', body: { leftLabel: '22', rightLabel: '13', durationMs: 6 * 60000, loop: false },
  });
  await page.waitForFunction(() => document.getElementById('total-nulo').textContent === '5');
  await page.waitForFunction(() => ['left', 'right'].every((s) => document.getElementById(`urna-${s}`).dataset.phase === 'idle')
    && document.getElementById('total-points').textContent === '44', null, { timeout: 20000 });
  assert.equal(await text(page, '#board-left .pts'), '19');
  assert.equal(await text(page, '#board-right .pts'), '25');
  const round = (await env.server.api('/api/round')).data;
  assert.deepEqual([round.score.left, round.score.right, round.score.nulo ?? 0], [19, 25, 5]);
  const shown = await feeds(page);
  assert.deepEqual(shown.left.map((f) => f.split(' · +')[1]), ['5', '6', '8']);
  assert.deepEqual(shown.right.map((f) => f.split(' · +')[1]), ['9', '5', '11']);
  assert.deepEqual(problems, []);
  await context.close();
});

// "Continuar com os votos" takes a session whose clock ran out without being closed: the shortest one, a minute.
test('after "Continuar com os votos" the stage counts paid votes again', { timeout: 180000 }, async () => {
  const opened = await env.server.openSession({ minutes: 1 });
  const { context, page, problems } = await openStage({ width: 430, height: 764 });
  await page.waitForFunction(() => document.getElementById('mode-note').textContent === 'Cada real é um voto · Pix');
  await paidVote('right', 5, 'Antes');
  await page.waitForFunction(() => document.getElementById('board-right').querySelector('.pts').textContent === '5',
    null, { timeout: 10000 });
  await page.waitForFunction(() => !document.getElementById('winner-veil').classList.contains('hidden'),
    null, { timeout: 90000 });

  const continued = await env.server.admin('/admin/round/continue', {
    method: 'POST', body: { leftLabel: '22', rightLabel: '13', durationMs: 3 * 60000, loop: false },
  });
  assert.equal(continued.round.id, opened.round.id);
  await page.waitForFunction(() => document.getElementById('mode-note').textContent === 'Cada real é um voto · Pix');
  assert.equal(await page.locator('#winner-veil').evaluate((veil) => veil.classList.contains('hidden')), true);
  const id = await paidVote('right', 6, 'Depois');
  assert.equal((await env.server.api(`/api/votes/${id}`)).data.status, 'confirmed');
  await page.waitForFunction(() => document.getElementById('board-right').querySelector('.pts').textContent === '11',
    null, { timeout: 10000 });
  await page.waitForFunction(() => document.getElementById('vote-callout').textContent === 'dep** votou no 13');
  assert.deepEqual(problems, []);
  await context.close();
});

for (const [name, viewport] of SIZES) {
  test(`a viewer votes from the stage's dialog, which closes on its own confirmation (${name})`, async () => {
    await env.server.openSession({ minutes: 7 });
    const { context, page, problems } = await openStage(viewport, { intercept: true });
    await page.locator('#vote-now').click();
    assert.equal(await page.locator('#vote-modal').evaluate((d) => d.open), true);
    await page.waitForFunction(() => document.querySelector('#vote-modal #round-status').textContent === 'Rodada no ar · 22 × 13');
    assert.equal(await page.locator('#vote-modal #vote-form').isVisible(), true);
    await page.screenshot({ path: await screenshotPath(`pix-dialog-open-${name}.png`) });

    await page.locator('#vote-modal .side-card.left').click();
    await page.locator('#vote-modal #chips [data-reais="20"]').click();
    assert.equal(await text(page, '#vote-modal #votes-hint'), 'R$ 20 = 20 votos');
    await page.locator('#voter-name').fill(XSS_NAME);
    await page.locator('#voter-cpf').pressSequentially('11144477735');
    assert.equal(await page.locator('#voter-cpf').inputValue(), '111.444.777-35');
    // polling is cut off: only the public event stream can bring the confirmation
    await page.route('**/api/votes/*', (route) => route.abort());
    await page.locator('#submit').click();
    await page.waitForSelector('#vote-modal #pix:not([hidden])');
    assert.equal(await text(page, '#pix-title'), 'R$ 20,00 · 20 votos na urna 22');
    const pending = await page.locator('#vote-modal').getAttribute('data-pending-pix');
    assert.ok(pending);
    await page.waitForFunction(() => document.getElementById('pix-qr').naturalWidth > 0);
    assert.notEqual(await page.locator('#pix-payload').inputValue(), '');
    await page.screenshot({ path: await screenshotPath(`pix-dialog-charge-${name}.png`) });

    await env.server.confirm(pending);
    await page.waitForFunction(() => !document.getElementById('vote-modal').open);
    assert.equal(await page.locator('#vote-modal').getAttribute('data-pending-pix'), null);
    // the sheet keeps the outcome for when the viewer opens the dialog again
    assert.equal(await page.locator('#vote-modal #vote-form').evaluate((f) => f.hidden), true);
    assert.equal(await page.locator('#vote-modal #pix').evaluate((p) => p.hidden), false);
    assert.equal(await text(page, '#pix-status'), 'Voto confirmado!');
    await page.waitForFunction(() => document.getElementById('vote-callout').textContent === '<im** votou no 22');
    assert.equal(await page.locator('#vote-callout img').count(), 0);
    await page.waitForFunction(() => document.getElementById('board-left').querySelector('.pts').textContent === '20',
      null, { timeout: 10000 });
    await page.screenshot({ path: await screenshotPath(`pix-stage-after-dialog-${name}.png`) });
    assert.deepEqual(problems.filter((p) => !p.includes('ERR_FAILED')), []);
    await context.close();
  });
}

test('the dialog offers the form for a session opened after the page loaded, and closes on the backdrop', async () => {
  await env.server.closeSession().catch(() => {});
  const { context, page, problems } = await openStage({ width: 360, height: 740 });
  await page.waitForFunction(() => document.getElementById('mode-note').textContent === 'Aguardando o admin começar a sessão');
  await page.waitForFunction(() => document.querySelector('#vote-modal #round-status').textContent
    === 'Nenhuma rodada aberta. Volte daqui a pouco.');
  await env.server.openSession({ minutes: 3 });
  await page.locator('#vote-now').click();
  await page.waitForFunction(() => document.querySelector('#vote-modal #round-status').textContent === 'Rodada no ar · 22 × 13');
  assert.equal(await page.locator('#vote-modal #vote-form').isVisible(), true);
  await page.mouse.click(5, 5); // the backdrop
  assert.equal(await page.locator('#vote-modal').evaluate((d) => d.open), false);
  await page.locator('#vote-now').click();
  await page.locator('#close-vote').click();
  assert.equal(await page.locator('#vote-modal').evaluate((d) => d.open), false);
  assert.deepEqual(problems, []);
  await context.close();
});
