// The stage page in Chromium (browser demonstration), time driven by the page clock.
import test from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath } from './support.mjs';
import { stageSuite, standInBridge, agentState, agentGift, text } from './stagePage.mjs';

const suite = stageSuite();
const { openStage } = suite;
const openWithAgent = (round) => suite.openWithAgent({ round });

const digits = (page, side) =>
  page.$$eval(`#urna-${side} .digits .digit-box`, (boxes) => boxes.map((b) => b.textContent).join(''));
const activeKeys = (page, side) =>
  page.$$eval(`#urna-${side} .key.active`, (keys) => keys.map((k) => k.dataset.key || k.textContent));

test('keys and buttons type and confirm votes on the right box', async () => {
  const { page, context, errors } = await openStage();
  assert.equal(await text(page, '#live-pill'), 'Sem live');
  assert.equal(await page.locator('#live-pill').getAttribute('title'), 'A demonstração web não conecta uma conta real');
  assert.equal(await page.locator('#config-notice').isVisible(), false);
  assert.equal(await text(page, '#mode-pill'), 'Modo teste');
  assert.equal(await text(page, '#board-left .num'), '22');
  assert.equal(await text(page, '#board-right .num'), '13');
  assert.equal(await page.locator('#board-left .urna-emblem').count(), 0);
  await page.screenshot({ path: await screenshotPath('stage-chromium-idle.png') });

  await page.keyboard.press('1');
  await page.clock.runFor(100);
  assert.equal(await digits(page, 'left'), '2');
  assert.deepEqual(await activeKeys(page, 'left'), ['2']);
  assert.equal(await text(page, '#urna-left .prompt'), 'Digite o número');
  assert.equal(await text(page, '#board-left .feed'), 'TESTE @teste1 · Rosa branca · +1');
  assert.equal(await page.locator('#urna-left .vote-portrait').isVisible(), false);
  assert.equal(await page.locator('#arm-left').getAttribute('class'), 'arm left pressing');

  await page.clock.runFor(280);
  assert.equal(await digits(page, 'left'), '22');
  assert.equal(await page.locator('#urna-left .vote-portrait').getAttribute('src'), './assets/portrait-22.png');
  assert.equal(await page.locator('#urna-left .lcd').getAttribute('class'), 'lcd has-portrait');
  await page.screenshot({ path: await screenshotPath('stage-chromium-typing.png') });

  await page.clock.runFor(280);
  assert.equal(await text(page, '#urna-left .prompt'), 'Confirmando voto');
  assert.deepEqual(await activeKeys(page, 'left'), ['Confirma']);
  assert.equal(await page.locator('#stage > .fx.fx-brilho').count(), 1);
  assert.equal(await text(page, '#total-points'), '0', 'points count only at the end of the confirmation');

  await page.clock.runFor(450);
  assert.equal(await page.locator('#urna-left').getAttribute('data-phase'), 'fim');
  assert.deepEqual(
    await page.$$eval('#urna-left .digits > *', (els) => els.map((e) => `${e.tagName}:${e.textContent}`)),
    ['B:FIM', 'SMALL:Confirmado', 'STRONG:+1 PONTOS'],
  );
  assert.equal(await text(page, '#board-left .pts'), '1');
  assert.equal(await text(page, '#board-left .meta'), '100,0%dos votos1 presentes');
  assert.equal(await text(page, '#total-points'), '1');
  assert.equal(await text(page, '#total-diff'), '1');
  assert.equal(await text(page, '#ahead-cell'), '22 na frente');
  assert.equal(await page.locator('#ahead-cell').getAttribute('class'), 'ahead-cell blue');
  assert.match(await page.locator('#board-left').getAttribute('class'), /\bahead\b/);
  await page.screenshot({ path: await screenshotPath('stage-chromium-fim.png') });

  // the "13" button sends three roses to the right box
  await page.click('button[data-gift="combo"]');
  await page.clock.runFor(100);
  assert.equal(await digits(page, 'right'), '1');
  assert.deepEqual(await activeKeys(page, 'right'), ['1']);
  assert.equal(await text(page, '#board-right .feed'), 'TESTE @teste2 · Rosa x3 · +3');
  await page.clock.runFor(280);
  assert.equal(await digits(page, 'right'), '13');
  assert.deepEqual(await activeKeys(page, 'right'), ['3']);
  await page.clock.runFor(1600); // through confirmation and the end screen
  assert.equal(await text(page, '#board-right .pts'), '3');
  assert.equal(await text(page, '#total-points'), '4');
  assert.equal(await text(page, '#total-diff'), '2');
  assert.equal(await text(page, '#ahead-cell'), '13 na frente');
  assert.equal(await page.locator('#ahead-cell').getAttribute('class'), 'ahead-cell red');
  assert.equal(await text(page, '#board-right .vote-share strong'), '75,0%');

  // keys 2 and 4
  await page.keyboard.press('4');
  await page.keyboard.press('2');
  await page.clock.runFor(100);
  assert.equal(await text(page, '#board-left .feed'), 'TESTE @teste3 · Rosa branca x3 · +3');
  assert.equal(await text(page, '#board-right .feed'), 'TESTE @teste4 · Rosa · +1');
  await page.clock.runFor(2000);
  assert.equal(await text(page, '#total-points'), '8');
  assert.equal(await text(page, '#board-left .pts'), '4');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a held key sends one gift; Ctrl+1 sends none; the arm reaches the lit key', async () => {
  const { page, context } = await openStage();
  await page.keyboard.down('2');
  await page.keyboard.down('2');
  await page.keyboard.down('2');
  await page.keyboard.up('2');
  await page.keyboard.press('Control+1');
  await page.keyboard.press('Alt+1');
  await page.clock.runFor(3000);
  assert.equal(await text(page, '#board-right .pts'), '1');
  assert.equal(await text(page, '#board-left .pts'), '0');
  assert.equal(await text(page, '#total-points'), '1');

  await page.keyboard.press('1');
  await page.clock.runFor(120);
  const miss = await fingertipMiss(page, 'left');
  assert.ok(Math.abs(miss[0]) < 1.5 && Math.abs(miss[1]) < 1.5, `fingertip off by ${miss}`);
  await context.close();
});

// Where the arm's fingertip (33, 7 inside the arm) lies from the centre of the side's lit key, in canvas px,
// once the glide (which runs on the compositor's own time) has finished.
async function fingertipMiss(page, side) {
  await page.waitForFunction((id) => {
    const arm = document.getElementById(id);
    return arm.style.transform !== '' && arm.getAnimations().length === 0;
  }, `arm-${side}`);
  return page.evaluate((s) => {
    const arm = document.getElementById(`arm-${s}`);
    const key = document.querySelector(`#urna-${s} .key.active`).getBoundingClientRect();
    const box = arm.getBoundingClientRect();
    return [box.left + 33 - (key.left + key.width / 2), box.top + 7 - (key.top + key.height / 2)];
  }, side);
}

test('after a vote without the hand, the next vote puts the fingertip on the lit key', async () => {
  // both roses vote on the left box: the white one without the hand, the red one with it
  const rule = (id, name, animation) => ({ id, names: [name], urna: 'left', pointsPerUnit: 1, enabled: true,
    comboMode: 'batch', animation, effect: 'brilho', sound: 'default', soundVolume: 1 });
  const { page, context, errors } = await openStage({
    storedConfig: JSON.stringify({ version: 1,
      rules: [rule('branca', 'rosa branca', 'sem-mao'), rule('rosa', 'rosa', 'completa')] }),
  });
  // as after a resize or a new configuration: the keys' places are measured again on the next votes
  await page.evaluate(() => window.dispatchEvent(new Event('resize')));
  await page.keyboard.press('1');
  await page.clock.runFor(100);
  assert.equal(await page.locator('#arm-left').isVisible(), false, 'no hand while the sem-mao vote types');
  assert.deepEqual(await activeKeys(page, 'left'), ['2']);
  await page.clock.runFor(2000); // through its confirmation and end screen
  await page.keyboard.press('2');
  await page.clock.runFor(100);
  assert.equal(await page.locator('#arm-left').isVisible(), true);
  const onDigit = await fingertipMiss(page, 'left');
  assert.ok(Math.abs(onDigit[0]) < 2 && Math.abs(onDigit[1]) < 2, `fingertip off the digit by ${onDigit}`);
  await page.screenshot({ path: await screenshotPath('stage-chromium-sem-mao-then-completa.png') });
  await page.clock.runFor(500); // on "Confirma"
  assert.deepEqual(await activeKeys(page, 'left'), ['Confirma']);
  const onConfirma = await fingertipMiss(page, 'left');
  assert.ok(Math.abs(onConfirma[0]) < 2 && Math.abs(onConfirma[1]) < 2, `fingertip off Confirma by ${onConfirma}`);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the winner veil at the deadline: 22 venceu, 62,5% dos votos, 5 × 3, focus once', async () => {
  const { page, context, errors } = await openStage();
  for (const key of ['4', '1', '1', '3']) await page.keyboard.press(key);
  await page.clock.runFor(200);
  assert.equal(await page.locator('#winner-veil').getAttribute('class'), 'winner-veil hidden');
  await page.clock.fastForward(420000);
  await page.clock.runFor(100);
  assert.equal(await page.locator('#winner-veil').isVisible(), true);
  assert.equal(await text(page, '#winner-title'), '22 venceu');
  assert.equal(await text(page, '#winner-share'), '62,5% dos votos');
  assert.equal(await text(page, '#winner-score'), '5 × 3');
  assert.equal(await text(page, '#clock'), '00:00');
  assert.equal(await page.locator('#winner-portrait').getAttribute('src'), './assets/portrait-22.png');
  assert.equal(await page.locator('#winner-portrait').getAttribute('alt'), 'Retrato ilustrado do voto 22');
  assert.match(await page.locator('#winner-veil').getAttribute('class'), /has-portrait/);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'again');
  await page.screenshot({ path: await screenshotPath('stage-chromium-winner.png') });

  // later painted frames of the same finished round leave the focus where the operator put it
  await page.evaluate(() => document.getElementById('open-panel').focus());
  await page.setViewportSize({ width: 720, height: 1280 });
  await page.waitForFunction((want) =>
    getComputedStyle(document.documentElement).getPropertyValue('--stage-scale').trim() === want, String(720 / 430));
  await page.clock.runFor(100);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'open-panel');

  // a gift after the deadline is refused; "Nova rodada" starts a fresh round and hides the veil
  await page.keyboard.press('1');
  await page.clock.runFor(100);
  assert.equal(await text(page, '#board-left .pts'), '5');
  await page.click('#again');
  await page.clock.runFor(100);
  assert.equal(await page.locator('#winner-veil').isVisible(), false);
  assert.equal(await text(page, '#total-points'), '0');
  assert.equal(await text(page, '#clock'), '07:00');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a 0 × 0 round ends in a tie with the star and no share line', async () => {
  const { page, context } = await openStage();
  await page.clock.fastForward(421000);
  await page.clock.runFor(100);
  assert.equal(await text(page, '#winner-title'), 'Empate');
  assert.equal(await text(page, '#winner-score'), '0 × 0');
  assert.equal(await page.locator('#winner-share').isVisible(), false);
  assert.equal(await page.locator('#winner-portrait').isVisible(), false);
  const star = await page.evaluate(() => {
    const style = getComputedStyle(document.getElementById('winner-veil'), '::before');
    return [style.content, style.display];
  });
  assert.deepEqual(star, ['"✦"', 'block']);
  assert.equal(await text(page, '#ahead-cell'), 'Empate');
  await context.close();
});

test('frames whose snapshot did not change touch no element', async () => {
  const { page, context } = await openStage();
  await page.keyboard.press('1');
  await page.clock.runFor(2500); // the vote has played out; the round runs idle
  await page.evaluate(() => {
    window.__mutations = [];
    new MutationObserver((records) => {
      for (const r of records) {
        const target = r.target.nodeType === 3 ? r.target.parentElement : r.target;
        window.__mutations.push(target.id || target.className);
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await page.clock.runFor(3000); // ~180 frames, three displayed seconds
  const idle = await page.evaluate(() => window.__mutations.splice(0));
  assert.ok(idle.length >= 2 && idle.length <= 4, `mutations: ${idle}`);
  assert.ok(idle.every((id) => id === 'clock'), `only the clock changes: ${idle}`);

  await page.clock.fastForward(420000);
  await page.clock.runFor(100);
  await page.evaluate(() => window.__mutations.splice(0));
  await page.clock.runFor(2000);
  assert.deepEqual(await page.evaluate(() => window.__mutations), [], 'a finished round stays untouched');
  await context.close();
});

test('effects: at most three layers, each removed after 1400 ms; the rest is dropped', async () => {
  const { page, context } = await openStage();
  const result = await page.evaluate(async () => {
    const { createEffectsView } = await import('/js/effectsView.mjs');
    const host = document.createElement('div');
    const timers = [];
    const view = createEffectsView({
      host, random: () => 0.5, reducedMotion: false,
      schedule: (ms, callback) => { timers.push([ms, callback]); return () => {}; },
    });
    const plays = ['confete', 'fogos', 'brilho', 'confete'].map((effect) => view.play({ effect }).played);
    const layers = [...host.children].map((l) => [l.className, l.children.length]);
    const particle = host.firstElementChild.firstElementChild.style;
    const vars = ['--x', '--delay', '--drift', '--size'].map((k) => particle.getPropertyValue(k));
    timers.shift()[1]();
    const afterOne = [host.children.length, view.active(), view.play({ effect: 'fogos' }).played];
    return { plays, layers, vars, delays: timers.map((t) => t[0]), afterOne };
  });
  assert.deepEqual(result.plays, [true, true, true, false]);
  assert.deepEqual(result.layers, [['fx fx-confete', 18], ['fx fx-fogos', 24], ['fx fx-brilho', 0]]);
  assert.deepEqual(result.vars, ['50%', '150ms', '0px', '7px']);
  assert.deepEqual(result.afterOne, [2, 2, true]);
  assert.ok(result.delays.every((ms) => ms === 1400));

  // on the stage itself the confirmation layer goes away by itself
  await page.keyboard.press('2');
  await page.clock.runFor(700);
  assert.equal(await page.locator('#stage > .fx').count(), 1);
  await page.clock.runFor(1500);
  assert.equal(await page.locator('#stage > .fx').count(), 0);
  // the page's audio context runs without any gesture
  assert.equal(await page.evaluate(async () => (await import('/js/urnaSound.mjs')).urnaAudio.state()), 'running');
  await context.close();
});

test('reduced motion: arms jump and displays do not flash', async () => {
  const moving = await openStage();
  const still = await openStage({ reducedMotion: 'reduce' });
  const styles = (page) =>
    page.evaluate(() => [
      getComputedStyle(document.getElementById('arm-left')).transitionDuration,
      getComputedStyle(document.querySelector('#board-left .bar i')).transitionDuration,
      getComputedStyle(document.querySelector('#urna-left .lcd')).animationName,
    ]);
  for (const { page } of [moving, still]) {
    await page.keyboard.press('1');
    await page.clock.runFor(1000); // inside the end screen
  }
  assert.deepEqual(await styles(moving.page), ['0.17s, 0.17s', '0.5s', 'screen-confirm']);
  assert.deepEqual(await styles(still.page), ['0s', '0s', 'none']);
  await moving.context.close();
  await still.context.close();
});

test('a stored configuration is applied at boot and its problems show in the notice line', async () => {
  const adjusted = await openStage({
    storedConfig: JSON.stringify({
      version: 1,
      round: { durationMs: 90000 },
      urns: { left: { sequence: '7', imagePath: 'caixa.png' }, right: { sequence: 'abc' } },
    }),
  });
  assert.match(await text(adjusted.page, '#clock'), /^01:([0-2][0-9]|30)$/, 'a 90-second round');
  assert.equal(await text(adjusted.page, '#board-left .num'), '7');
  assert.equal(await text(adjusted.page, '#board-right .num'), '13');
  assert.match(await text(adjusted.page, '#config-notice'), /^Configuração ajustada: sequência esperada/);
  // no file storage in the browser: the configured image resolves to nothing, so no emblem
  assert.equal(await adjusted.page.locator('#board-left .urna-emblem').count(), 0);
  // a one-digit number: the hand goes to 7 and then to Confirma, and no portrait shows
  await adjusted.page.keyboard.press('1');
  await adjusted.page.clock.runFor(100);
  assert.deepEqual(await activeKeys(adjusted.page, 'left'), ['7']);
  await adjusted.page.clock.runFor(300);
  assert.deepEqual(await activeKeys(adjusted.page, 'left'), ['Confirma']);
  assert.equal(await adjusted.page.locator('#urna-left .vote-portrait').isVisible(), false);
  await adjusted.context.close();

  const broken = await openStage({ storedConfig: '{ isto não é json' });
  assert.match(await text(broken.page, '#config-notice'), /^Configuração ilegível: recuperada dos padrões\. /);
  assert.equal(await broken.page.locator('#config-notice').isVisible(), true);
  assert.match(await text(broken.page, '#clock'), /^0[67]:[0-5][0-9]$/, 'the default 7-minute round');
  await broken.context.close();
});

test('a frame that fails is caught and the next frame paints in full', async () => {
  const { page, context, errors } = await openStage();
  const failed = [];
  page.on('console', (message) => {
    if (message.type() === 'error' && message.text().startsWith('quadro do palco falhou')) failed.push(message.text());
  });
  await page.evaluate(() => {
    const measure = Element.prototype.getBoundingClientRect;
    window.__failures = 2;
    Element.prototype.getBoundingClientRect = function patched(...args) {
      if (window.__failures > 0 && this.classList.contains('key')) {
        window.__failures -= 1;
        throw new Error('medida falhou');
      }
      return measure.apply(this, args);
    };
  });
  // a new window size drops the keys measured at start, so the vote's frames measure again (and fail)
  await page.setViewportSize({ width: 430, height: 700 });
  await page.waitForFunction(() =>
    getComputedStyle(document.documentElement).getPropertyValue('--stage-scale').trim() !== '1');
  await page.keyboard.press('1');
  await page.clock.runFor(100);
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate(() => window.__failures), 0, 'both failures happened');
  assert.equal(failed.length, 2, 'each failed frame is reported');
  assert.equal(await page.locator('#urna-left').getAttribute('data-phase'), 'fim');
  assert.equal(await text(page, '#board-left .pts'), '1');
  assert.notEqual(await page.locator('#arm-left').evaluate((arm) => arm.style.transform), '');
  assert.deepEqual(errors, []);
  await context.close();
});

test('with the shell: round and gift log entries, agent lines on the pill, notices', async () => {
  const { page, context, errors } = await openStage({ init: standInBridge });
  const entries = async () => {
    const all = await page.evaluate(() =>
      window.__emitted.filter((e) => e.event === 'log:entry').map((e) => e.payload));
    return all.map(({ id, at, ...rest }) => rest);
  };
  const keep = (entry, fields) => Object.fromEntries(fields.map((f) => [f, entry[f]]));
  const ROUND = ['kind', 'level', 'test', 'message'];
  const GIFT = ['kind', 'level', 'test', 'status', 'reason', 'points', 'units', 'viewer', 'eventId', 'urna', 'message'];

  let log = await entries();
  assert.deepEqual(log.map((e) => keep(e, ROUND)), [
    { kind: 'round', level: 'info', test: true, message: 'rodada começou (07:00)' },
  ]);
  const firstStart = log[0].roundStartedAt;
  assert.equal(typeof firstStart, 'number');

  await page.keyboard.press('1');
  await page.clock.runFor(100);
  // a restart while the round runs: the round starts over, the status seen by the log stays "running"
  await page.keyboard.press('r');
  await page.clock.runFor(100);
  assert.equal(await text(page, '#clock'), '07:00');
  await page.keyboard.press('2');
  await page.keyboard.press('3');
  await page.clock.runFor(3000);
  log = await entries();
  assert.equal(log.filter((e) => e.kind === 'round').length, 1, 'no round-start entry for a restart mid-round');
  assert.deepEqual(log.slice(1).map((e) => keep(e, GIFT)), [
    { kind: 'gift', level: 'info', test: true, status: 'accepted', reason: undefined, points: 1, units: 1,
      viewer: '@teste1', eventId: 'key-1', urna: 'left', message: 'presente aceito: +1 pts na urna left' },
    { kind: 'gift', level: 'info', test: true, status: 'accepted', reason: undefined, points: 1, units: 1,
      viewer: '@teste2', eventId: 'key-2', urna: 'right', message: 'presente aceito: +1 pts na urna right' },
    { kind: 'gift', level: 'info', test: true, status: 'accepted', reason: undefined, points: 3, units: 3,
      viewer: '@teste3', eventId: 'key-3', urna: 'right', message: 'presente aceito: +3 pts na urna right' },
  ]);
  assert.ok(log[2].roundStartedAt > firstStart, 'gifts after the restart carry the new round');

  // the deadline: one end entry with the final score; a late gift is refused, the serial still advances
  await page.clock.fastForward(420000);
  await page.clock.runFor(100);
  await page.keyboard.press('1');
  await page.clock.runFor(100);
  log = (await entries()).slice(4);
  assert.deepEqual(log.map((e) => keep(e, [...ROUND, 'status', 'reason', 'points', 'eventId', 'urna'])), [
    { kind: 'round', level: 'info', test: true, message: 'rodada encerrada: 0 × 4',
      status: undefined, reason: undefined, points: undefined, eventId: undefined, urna: undefined },
    { kind: 'gift', level: 'warn', test: true, message: 'presente não pontuou: round-closed',
      status: 'ignored', reason: 'round-closed', points: 0, eventId: 'key-4', urna: undefined },
  ]);

  // a new round after the winner: a fresh start entry
  await page.click('#again');
  await page.clock.runFor(100);
  log = (await entries()).slice(6);
  assert.deepEqual(log.map((e) => keep(e, ROUND)), [
    { kind: 'round', level: 'info', test: true, message: 'rodada começou (07:00)' },
  ]);

  // the panel that cannot open says why
  await page.click('#open-panel');
  await page.waitForFunction(() => !document.getElementById('config-notice').hidden);
  assert.equal(await text(page, '#config-notice'), 'Falha ao abrir o painel: janela do painel indisponível');

  // agent lines: a live gift in a test round is refused; a broken line turns the pill to its error state;
  // once connected, simulated gifts pause and say so
  const pill = async () => [await text(page, '#live-pill'), await page.locator('#live-pill').getAttribute('class')];
  assert.deepEqual(await pill(), ['Sem live', 'pill live off']);
  await page.evaluate(() => {
    window.__agentLine(JSON.stringify({ type: 'gift', id: 'g-1', giftId: null, name: 'Rosa', units: 1,
      viewer: '@fa', sessionId: '', roomId: '', timestamp: null, repeatEnd: true }));
    window.__agentLine('isto não é uma linha do agente');
  });
  assert.deepEqual(await pill(), ['Erro na conexão', 'pill live error']);
  await page.evaluate(() => window.__agentLine(JSON.stringify(
    { type: 'state', state: 'connected', account: 'ana', sessionId: 'sess-7', roomId: 'room-9' })));
  assert.deepEqual(await pill(), ['Ao vivo', 'pill live on']);
  assert.match(await page.locator('#live-pill').getAttribute('title'), /^Ao vivo · @ana/);
  assert.equal(await text(page, '#mode-pill'), 'Modo live');
  assert.equal(await page.locator('#mode-pill').getAttribute('class'), 'pill live-on');
  await page.keyboard.press('2');
  assert.equal(await text(page, '#config-notice'),
    'Presentes simulados pausados: a rodada atual é de live. Desconecte no painel para voltar ao modo teste.');
  log = (await entries()).slice(7);
  assert.deepEqual(log.map((e) => keep(e, ['kind', 'level', 'test', 'status', 'reason', 'sessionId', 'roomId'])), [
    { kind: 'gift', level: 'warn', test: false, status: 'ignored', reason: 'live-event-in-test-mode',
      sessionId: '', roomId: undefined },
    { kind: 'error', level: 'error', test: false, status: undefined, reason: 'json-invalido',
      sessionId: '', roomId: undefined },
    { kind: 'connection', level: 'info', test: false, status: undefined, reason: undefined,
      sessionId: 'sess-7', roomId: 'room-9' },
    // the connected live takes over the test round at once
    { kind: 'round', level: 'info', test: false, status: undefined, reason: undefined,
      sessionId: 'sess-7', roomId: undefined },
  ]);
  assert.match(log[2].message, /^Ao vivo · @ana/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a web view without audio runs the round silently', async () => {
  const { page, context, errors } = await openStage({
    init: () => {
      delete window.AudioContext;
      delete window.webkitAudioContext;
    },
  });
  await page.mouse.click(215, 400); // the unlock beep has nothing to play on
  await page.keyboard.press('1');
  await page.clock.runFor(1200);
  assert.equal(await page.locator('#urna-left').getAttribute('data-phase'), 'fim');
  assert.equal(await text(page, '#board-left .pts'), '1');
  assert.equal(await page.evaluate(async () => (await import('/js/urnaSound.mjs')).urnaAudio.state()), 'unavailable');
  assert.deepEqual(errors, []);
  await context.close();
});

test('sounds: one beep per vote as the typing starts, the chord on confirmation unless muted', async () => {
  for (const [muted, chordNotes] of [[false, 3], [true, 0]]) {
    const { page, context, errors } = await openStage({
      storedConfig: JSON.stringify({ version: 1, audio: { muted, volume: 1 } }),
    });
    await page.evaluate(async () => {
      const { urnaAudio } = await import('/js/urnaSound.mjs');
      window.__tones = [];
      const tone = urnaAudio.tone;
      urnaAudio.tone = (options) => {
        window.__tones.push(options.frequency);
        return tone(options);
      };
      // the chord plays its notes as one sound
      const sound = urnaAudio.sound;
      urnaAudio.sound = (notes) => {
        window.__tones.push(...notes.map((note) => note.frequency));
        return sound(notes);
      };
    });
    await page.keyboard.press('1'); // "22": two digits typed, one beep
    await page.clock.runFor(2000);
    await page.keyboard.press('2'); // "13"
    await page.clock.runFor(2000);
    const tones = await page.evaluate(() => window.__tones);
    const digitBeeps = tones.filter((f) => f === 880).length;
    assert.equal(digitBeeps, 2, `muted ${muted}: ${tones}`);
    assert.equal(tones.length - digitBeeps, 2 * chordNotes, `muted ${muted}: ${tones}`);
    assert.equal(await text(page, '#total-points'), '2');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('a live that connects during a test round: its round starts at once, or on R when automatic start is off', async () => {
  const NEXT = 'Rodada de live · presentes da live na próxima rodada · R inicia';
  for (const autoStart of [true, false]) {
    const { page, context, errors, line, gifts } = await openWithAgent({ autoStart });
    await page.keyboard.press('1');
    await page.clock.runFor(3000);
    assert.equal(await text(page, '#total-points'), '1');
    await line(agentState('connecting'));
    await page.clock.runFor(100);
    assert.equal(await text(page, '#mode-note'), 'Rodada de live', 'before the connection the test round goes on');
    assert.equal(await text(page, '#total-points'), '1');
    await line(agentState('connected'));
    await page.clock.runFor(100);
    if (!autoStart) {
      assert.equal(await text(page, '#mode-note'), NEXT);
      assert.equal(await text(page, '#total-points'), '1', 'the test round runs on until the operator starts');
      await line(agentGift('g-1'));
      assert.deepEqual(await gifts(), ['accepted', 'live-event-in-test-mode']);
      await page.keyboard.press('r');
      await page.clock.runFor(100);
    }
    assert.equal(await text(page, '#mode-note'), 'Rodada de live', `autoStart ${autoStart}`);
    assert.equal(await text(page, '#clock'), '07:00');
    assert.equal(await text(page, '#total-points'), '0');
    await line(agentGift('g-2'));
    await page.clock.runFor(3000);
    assert.equal(await text(page, '#board-right .pts'), '2', `autoStart ${autoStart}: the live gift counts`);
    assert.equal((await gifts()).at(-1), 'accepted');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('the winner veil says why the next round waits', async () => {
  const cases = [
    { autoStart: true, live: 'connecting', waiting: 'Próxima rodada: live não conectada', shot: 'stage-chromium-veil-waiting.png' },
    { autoStart: false, live: 'connected', waiting: 'Próxima rodada: início manual' },
  ];
  for (const { autoStart, live, waiting, shot } of cases) {
    const { page, context, errors, line } = await openWithAgent({ autoStart });
    await page.keyboard.press('1');
    await page.clock.runFor(3000);
    await line(agentState(live));
    await page.clock.fastForward(420000);
    await page.clock.runFor(100);
    assert.equal(await text(page, '#winner-title'), '22 venceu');
    assert.equal(await page.locator('#winner-waiting').isVisible(), false, 'no reason while the winner is exposed');
    await page.clock.fastForward(20000);
    await page.clock.runFor(100);
    assert.equal(await page.locator('#winner-veil').isVisible(), true);
    assert.equal(await text(page, '#winner-waiting'), waiting);
    assert.equal(await page.locator('#winner-waiting').isVisible(), true);
    if (shot) {
      await page.waitForFunction(() => document.getElementById('winner-portrait').complete);
      await page.screenshot({ path: await screenshotPath(shot) });
    }
    // the connection (or the operator) starts the live round: the veil goes, and so does its reason
    if (autoStart) await line(agentState('connected'));
    else await page.click('#again');
    await page.clock.runFor(100);
    assert.equal(await page.locator('#winner-veil').isVisible(), false);
    assert.equal(await text(page, '#winner-waiting'), '');
    assert.equal(await text(page, '#mode-note'), 'Rodada de live');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('what the first vote needs is ready before it: keys measured, portraits loaded, the tones rendered', async () => {
  const { page, context, errors } = await openStage({
    init: () => {
      window.__log = [];
      const measure = Element.prototype.getBoundingClientRect;
      Element.prototype.getBoundingClientRect = function counted(...args) {
        if (this.classList.contains('key')) window.__log.push('key measured');
        return measure.apply(this, args);
      };
      const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
      Object.defineProperty(HTMLImageElement.prototype, 'src', {
        get() { return src.get.call(this); },
        set(value) {
          window.__log.push(`image ${String(value).split('/').pop()}`);
          src.set.call(this, value);
        },
      });
    },
  });
  const before = await page.evaluate(() => window.__log.splice(0));
  assert.ok(before.includes('key measured'), `at start: ${before}`);
  // the digit tone and the chord are rendered into samples before any vote, not inside its frame
  const renderedAtStart = await page.evaluate(async () => (await import('/js/urnaSound.mjs')).urnaAudio.counts().rendered);
  assert.equal(renderedAtStart, 2);
  for (const portrait of ['portrait-13.png', 'portrait-22.png']) {
    assert.ok(before.includes(`image ${portrait}`), `${portrait} not loaded at start: ${before}`);
  }

  await page.keyboard.press('1');
  await page.keyboard.press('2');
  await page.clock.runFor(2500); // both votes typed, confirmed and ended
  assert.equal(await text(page, '#total-points'), '2');
  const during = await page.evaluate(() => window.__log);
  assert.equal(during.filter((entry) => entry === 'key measured').length, 0, `during the votes: ${during}`);
  const renderedAfter = await page.evaluate(async () => (await import('/js/urnaSound.mjs')).urnaAudio.counts().rendered);
  assert.equal(renderedAfter, 2, 'the votes rendered nothing new');
  assert.deepEqual(errors, []);
  await context.close();
});
