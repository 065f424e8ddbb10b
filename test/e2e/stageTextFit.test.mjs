// Every text of the stage fits its box at the extremes the configuration allows (4-digit numbers, a million
// points per unit, thousands of gifts), in Chromium at the broadcast size, 430 × 764.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import { screenshotPath } from './support.mjs';
import { stageSuite, agentState, agentGift, text } from './stagePage.mjs';

const FIT = await fs.readFile(new URL('./stageTextFit.js', import.meta.url), 'utf8');
const { openWithAgent } = stageSuite();

const rule = (id, name, urna, pointsPerUnit, animation = 'completa') => ({ id, names: [name], urna, pointsPerUnit,
  enabled: true, comboMode: 'batch', animation, effect: 'brilho', sound: 'default', soundVolume: 1 });
const urns = (left, right) => ({
  left: { label: 'Azul Celeste', color: '#55b7ff', sequence: left, imagePath: '' },
  right: { label: 'Vermelho Vin', color: '#ff6872', sequence: right, imagePath: '' },
});
// a handle of the longest length TikTok allows
const LONG_VIEWER = '@maria_fernanda_silva_22';

const CASES = [
  {
    name: '4-digit numbers, a million points per unit, 10,000 gifts',
    config: { urns: urns('8808', '1999'),
      rules: [rule('branca', 'rosa branca', 'left', 1000000, 'destaque'), rule('rosa', 'rosa', 'right', 1000000)] },
    gifts: [{ name: 'Rosa branca', units: 10000, viewer: LONG_VIEWER }, { name: 'Rosa', units: 3 }],
    typing: 'stage-chromium-extreme-typing.png',
  },
  {
    name: 'portrait numbers, +15000 PONTOS under the portrait, 132 gifts',
    config: { urns: urns('22', '13'),
      rules: [rule('branca', 'rosa branca', 'left', 15000), rule('rosa', 'rosa', 'right', 15000)] },
    gifts: [{ name: 'Rosa branca', units: 1 }, { name: 'Rosa', units: 132, viewer: LONG_VIEWER }],
  },
  {
    name: 'one-digit numbers, a gift folded into a full queue many times',
    config: { urns: urns('7', '0'),
      rules: [{ ...rule('branca', 'rosa branca', 'left', 999999), comboMode: 'individual' }, rule('rosa', 'rosa', 'right', 1)] },
    gifts: [{ name: 'Rosa branca', units: 40, viewer: LONG_VIEWER }, { name: 'Rosa', units: 999999 }],
  },
];

test('every stage text fits its box at the configured extremes', async () => {
  for (const { name, config, gifts, typing } of CASES) {
    const { page, context, errors, line } = await openWithAgent(config);
    const offences = new Map(); // offence → the first moment it was seen
    const check = async (moment) => {
      for (const offence of await page.evaluate(`(() => { ${FIT} })()`)) {
        if (!offences.has(offence)) offences.set(offence, moment);
      }
    };
    await check('idle');
    await line(agentState('connected'));
    await page.clock.runFor(100);
    assert.equal(await text(page, '#mode-note'), 'Rodada de live', name);
    for (const [i, gift] of gifts.entries()) await line(agentGift(`g-${i}`, gift));
    // every phase of the votes: typing digit by digit, confirming, the end screen, the next votes
    for (let at = 0; at < 6000; at += 140) {
      await page.clock.runFor(140);
      await check(`+${at + 140} ms`);
      if (typing && at === 840) await page.screenshot({ path: await screenshotPath(typing) });
    }
    await page.clock.fastForward(420000);
    await page.clock.runFor(100);
    assert.equal(await page.locator('#winner-veil').isVisible(), true, name);
    await check('winner');
    await page.clock.fastForward(20000);
    await page.clock.runFor(100);
    assert.equal(await text(page, '#winner-waiting'), 'Próxima rodada: início manual', name);
    await check('waiting');
    assert.deepEqual([...offences].map(([offence, moment]) => `${moment}: ${offence}`), [], name);
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

test('every top bar text fits through the live states', async () => {
  // a rule the configuration refuses puts a long notice under the test controls
  const { page, context, line } = await openWithAgent({
    round: { autoStart: false },
    rules: [rule('rosa', 'rosa', 'right', 5000000)],
  });
  assert.match(await text(page, '#config-notice'), /^Configuração ajustada: /);
  const offences = [];
  for (const state of ['validating', 'waiting-live', 'connecting', 'connected', 'error', 'disconnected']) {
    await line(agentState(state));
    await page.clock.runFor(50);
    for (const offence of await page.evaluate(`(() => { ${FIT} })()`)) offences.push(`${state}: ${offence}`);
    if (state === 'connected') {
      assert.equal(await text(page, '#mode-note'), 'Rodada de live · presentes da live na próxima rodada · R inicia');
      await page.screenshot({ path: await screenshotPath('stage-chromium-live-waits-for-r.png') });
    }
  }
  assert.deepEqual(offences, []);
  await context.close();
});
