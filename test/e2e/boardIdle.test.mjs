// The boards' line between votes, on the desktop stage (page clock driven) and on the public Pix stage
// against the real vote server: the first vote is awaited only by a side that has none.
import test from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, serveWeb } from './support.mjs';
import { openStage } from './stagePage.mjs';
import { useVoteServerAndBrowser, watchPage } from './voteServer.mjs';

const env = useVoteServerAndBrowser();
const FIRST = '"Esperando seu primeiro voto"';
const NEXT = '"Aguardando o próximo voto"';

// What each board's feed shows: its own text, or the line drawn in its place while it is empty.
const idleLines = (page) => page.evaluate(() => ['left', 'right'].map((side) => {
  const feed = document.querySelector(`#board-${side} .feed`);
  return feed.textContent !== '' ? feed.textContent : getComputedStyle(feed, '::before').content;
}));

test('desktop stage: a side with points waits for its next vote, one without for its first', async () => {
  const web = await serveWeb();
  try {
    const { page, context, errors } = await openStage(env.browser, web.url);
    assert.deepEqual(await idleLines(page), [FIRST, FIRST]);
    await page.keyboard.press('1');
    await page.clock.runFor(100);
    assert.deepEqual(await idleLines(page), ['TESTE @teste1 · Rosa branca · +1', FIRST]);
    // the typing, its confirmation and the end screen, then the box is idle again
    await page.clock.runFor(5000);
    assert.equal(await page.locator('#board-left .pts').textContent(), '1');
    assert.deepEqual(await idleLines(page), [NEXT, FIRST]);
    await page.screenshot({ path: await screenshotPath('board-idle-desktop.png') });
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await web.close();
  }
});

test('Pix stage: after a paid vote its board waits for the next one', async () => {
  await env.server.openSession({ minutes: 7 });
  const context = await env.browser.newContext({ viewport: { width: 430, height: 764 } });
  const page = await context.newPage();
  const problems = watchPage(page);
  await page.goto(`${env.server.url}/`);
  await page.waitForFunction(() => document.getElementById('mode-note').textContent === 'Cada real é um voto · Pix');
  assert.deepEqual(await idleLines(page), [FIRST, FIRST]);
  await env.server.confirm(await env.server.charge({ urna: 'right', reais: 6 }));
  await page.waitForFunction(() => document.querySelector('#board-right .pts').textContent === '6'
    && document.querySelector('#board-right .feed').textContent === '', null, { timeout: 15000 });
  assert.deepEqual(await idleLines(page), [FIRST, NEXT]);
  await page.screenshot({ path: await screenshotPath('board-idle-pix.png') });
  assert.deepEqual(problems, []);
  await context.close();
});
