// The public Pix stage between sessions and without its server, in Chromium against the real vote server
// (430 × 764): the last result stays up until the next session; an outage keeps the score and says so.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import { screenshotPath } from './support.mjs';
import { useVoteServerAndBrowser, watchPage } from './voteServer.mjs';

const FIT = await fs.readFile(new URL('./stageTextFit.js', import.meta.url), 'utf8');
const env = useVoteServerAndBrowser();
const STAGE = { viewport: { width: 430, height: 764 } };

async function openStage() {
  const context = await env.browser.newContext({ ...STAGE, serviceWorkers: 'block' });
  const page = await context.newPage();
  const problems = watchPage(page);
  await page.goto(`${env.server.url}/`);
  return { context, page, problems };
}

const text = (page, selector) => page.locator(selector).textContent();
const noteIs = (page, note) => page.waitForFunction((n) => document.getElementById('mode-note').textContent === n, note);
const pointsAre = (page, left, right) => page.waitForFunction(([l, r]) =>
  document.querySelector('#board-left .pts').textContent === l && document.querySelector('#board-right .pts').textContent === r,
[left, right], { timeout: 15000 });

async function paidVote(urna, reais) {
  await env.server.confirm(await env.server.charge({ urna, reais }));
}

test('a stage opened after a session ended shows its result until the next session', async () => {
  await env.server.openSession({ minutes: 5 });
  await paidVote('left', 9);
  await paidVote('right', 5);
  await env.server.closeSession();

  const { context, page, problems } = await openStage();
  await page.waitForSelector('#winner-veil:not(.hidden)');
  assert.equal(await text(page, '#winner-title'), '22 venceu');
  assert.equal(await text(page, '#winner-score'), '9 × 5');
  assert.equal(await text(page, '#mode-note'), 'Aguardando o admin começar a sessão');
  await pointsAre(page, '9', '5');
  await page.screenshot({ path: await screenshotPath('pix-stage-last-result.png') });

  await env.server.openSession({ minutes: 5 });
  await noteIs(page, 'Cada real é um voto · Pix');
  await pointsAre(page, '0', '0');
  assert.equal(await page.locator('#winner-veil').isVisible(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('with the server down the stage keeps its score and says it is reconnecting', async () => {
  await env.server.openSession({ minutes: 5 });
  const { context, page, problems } = await openStage();
  await noteIs(page, 'Cada real é um voto · Pix');
  await env.server.confirm(await env.server.charge({ urna: 'right', reais: 8, voterName: 'Maria Fernanda' }));
  await pointsAre(page, '0', '8');
  // the callout of that vote reads and fits like every other text of the stage
  await page.waitForFunction(() => document.getElementById('vote-callout').textContent === 'mar** votou no 13');
  assert.deepEqual(await page.evaluate(`(() => { ${FIT} })()`), []);
  assert.equal(await page.locator('#vote-callout').evaluate((el) => getComputedStyle(el).fontSize), '13px');

  await env.server.halt();
  await noteIs(page, 'Sem conexão com o servidor · reconectando…');
  assert.equal(await text(page, '#board-right .pts'), '8');
  assert.equal(await text(page, '#total-points'), '8');
  await page.screenshot({ path: await screenshotPath('pix-stage-offline.png') });

  await env.server.resume();
  await paidVote('left', 6);
  await noteIs(page, 'Cada real é um voto · Pix');
  await pointsAre(page, '6', '8');
  // the browser reports the refused reconnections itself
  assert.deepEqual(problems.filter((p) => !/ERR_CONNECTION_REFUSED|Failed to load resource|EventSource/.test(p)), []);
  await context.close();
});
