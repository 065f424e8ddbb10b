// The panel in Chromium: as the browser demonstration (no shell bridge, the configuration in local storage), and
// over a stand-in bridge for refused writes and limits that the real shell cannot stage cheaply.
import test from 'node:test';
import assert from 'node:assert/strict';
import { serveWeb, launchBrowser, screenshotPath } from './support.mjs';

const KEY = 'zunivo:config';
const TABS = ['geral', 'conexao', 'presentes', 'urnas', 'audio', 'registro'];

let server;
let browser;

test.before(async () => {
  server = await serveWeb();
  browser = await launchBrowser();
});
test.after(async () => {
  await browser?.close();
  await server?.close();
});

// A fresh page; `seed` (a document) is stored before the panel loads. Collects page errors.
async function openPanel({ seed } = {}) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 860 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  if (seed !== undefined) {
    await page.addInitScript(([key, text]) => {
      if (!sessionStorage.getItem('seeded')) { localStorage.setItem(key, text); sessionStorage.setItem('seeded', '1'); }
    }, [KEY, JSON.stringify(seed)]);
  }
  await page.goto(`${server.url}/panel.html`);
  await page.waitForSelector('html[data-ready="true"]');
  return { page, context, errors };
}

const stored = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);
const text = (page, selector) => page.locator(selector).innerText();
const issues = (page) => page.locator('#issues li').allInnerTexts();

// Answers the confirmation dialog opened by a "Restaurar padrões".
async function answerConfirm(page, answer) {
  await page.waitForSelector('#confirm-dialog[open]');
  await page.click(answer ? '#confirm-ok' : '#confirm-cancel');
  await page.waitForFunction(() => !document.getElementById('confirm-dialog').open);
}

async function showTab(page, tab) {
  await page.click(`.tabs [data-tab="${tab}"]`);
  const state = await page.evaluate(() => ({
    selected: [...document.querySelectorAll('.tabs [data-tab]')]
      .filter((b) => b.getAttribute('aria-selected') === 'true').map((b) => b.dataset.tab),
    visible: [...document.querySelectorAll('[data-panel]')].filter((s) => !s.hidden).map((s) => s.dataset.panel),
  }));
  assert.deepEqual(state, { selected: [tab], visible: [tab] });
}

test('tabs switch, desktop-only controls are disabled with their explanations, every tab looks finished', async () => {
  const { page, context, errors } = await openPanel({
    seed: {
      catalog: {
        collectedAt: Date.now() - 2 * 86400000,
        gifts: [
          { giftId: '5655', name: 'Rose', imageUrl: null, diamonds: 1 },
          { giftId: '5269', name: 'TikTok', imageUrl: null, diamonds: 1 },
          { giftId: '6064', name: 'GG', imageUrl: 'https://example.invalid/gg.png', diamonds: null },
        ],
      },
    },
  });
  assert.equal(await text(page, '#storage-status'), 'localStorage["zunivo:config"]');
  assert.equal(await page.title(), 'Painel — Zunivo');

  const disabled = {
    'live-connect': true, 'live-cancel': true, 'live-disconnect': true, 'catalog-update': true,
    'urna-left-image': true, 'urna-left-image-remove': true, 'urna-right-image': true, 'urna-right-image-remove': true,
    'audio-import': true, 'log-export': true, 'log-refresh': true,
    'rule-save': false, 'urnas-save': false, 'audio-volume': false,
  };
  for (const [id, expected] of Object.entries(disabled)) {
    assert.equal(await page.locator(`#${id}`).isDisabled(), expected, id);
  }
  const notes = {
    'live-unavailable': 'A conexão real exige o app desktop, que fala com a live pelo agente local. A demonstração web continua só com presentes simulados.',
    'catalog-unavailable': 'Atualizar o catálogo exige o app desktop com a live conectada. O catálogo guardado e o teste local continuam funcionando aqui.',
    'urnas-unavailable': 'Importar imagem exige o app desktop, que guarda o arquivo no app data. Rótulo, cor e sequência funcionam aqui.',
    'audio-unavailable': 'Importar arquivo exige o app desktop, que guarda o som no app data. Volume, mudo e o som padrão funcionam aqui.',
    'log-unavailable': 'O registro completo vive na janela do jogo, que é quem processa presentes e rodada; ele aparece aqui quando o app desktop está rodando.',
  };
  assert.equal(await text(page, '#live-status'), 'Sem live · a demonstração web nunca conecta uma conta real');
  assert.equal(await text(page, '#log-reconcile'), 'Conferência do placar aparece quando a janela do jogo publica o registro.');

  for (const tab of TABS) {
    await showTab(page, tab);
    for (const [id, note] of Object.entries(notes)) {
      if (await page.locator(`[data-panel="${tab}"] #${id}`).count()) assert.equal(await text(page, `#${id}`), note);
    }
    await page.screenshot({ path: await screenshotPath(`panel-demo-${tab}.png`), fullPage: true });
  }
  assert.match(await text(page, '#catalog-status'), /^3 presentes guardados · coletado em /);
  // The page policy refuses remote pictures: the broken frame is hidden, the row stays.
  await page.waitForFunction(() => document.querySelector('#catalog-results img')?.hidden === true);
  assert.equal(await page.locator('#catalog-results .catalog-row').count(), 3);
  assert.deepEqual(errors.filter((e) => !e.includes('example.invalid') && !e.includes('Content Security Policy')), []);
  await context.close();
});

test('General reads numbers the Brazilian way and never saves a value that was not typed', async () => {
  const { page, context } = await openPanel();
  const submit = () => page.click('#geral-form button[type="submit"]');
  // Each case: minutes and seconds as typed; then the round stored and the fields shown, or the issues of a refusal.
  const cases = [
    ['1,5', '20', { durationMs: 90000, winnerExposureMs: 20000 }, ['1,5', '20']],
    ['1.25', '5', { durationMs: 75000, winnerExposureMs: 5000 }, ['1,25', '5']],
    ['60', '120', { durationMs: 3600000, winnerExposureMs: 120000 }, ['60', '120']],
    ['', '20', ['round.durationMs duração: esperado número de 1 a 60 minutos; recebido ""']],
    ['1.000', '20', ['round.durationMs duração: esperado número de 1 a 60 minutos; recebido "1.000"']],
    ['1,5,0', '2,6', [
      'round.durationMs duração: esperado número de 1 a 60 minutos; recebido "1,5,0"',
      'round.winnerExposureMs tempo do vencedor na tela: esperado número de 3 a 120 segundos; recebido "2,6"']],
    ['sete', 'vinte', [
      'round.durationMs duração: esperado número de 1 a 60 minutos; recebido "sete"',
      'round.winnerExposureMs tempo do vencedor na tela: esperado número de 3 a 120 segundos; recebido "vinte"']],
  ];
  for (const [minutes, seconds, outcome, shown] of cases) {
    const before = await page.evaluate((key) => localStorage.getItem(key), KEY);
    await page.fill('#duration-minutes', minutes);
    await page.fill('#winner-seconds', seconds);
    await page.evaluate(() => { document.getElementById('storage-status').textContent = ''; });
    await submit();
    await page.waitForFunction(() => document.getElementById('storage-status').textContent !== '');
    if (Array.isArray(outcome)) {
      assert.deepEqual(await page.locator('#issues li.error').allInnerTexts(), outcome, `${minutes} / ${seconds}`);
      assert.equal(await text(page, '#storage-status'), `Não salvo: ${outcome[0].split(' ').slice(1).join(' ')}`);
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), before, 'nothing saved');
      assert.deepEqual([await page.inputValue('#duration-minutes'), await page.inputValue('#winner-seconds')],
        [minutes, seconds], 'the fields keep what was typed');
      assert.equal(await page.getAttribute('#duration-minutes', 'aria-invalid'), outcome[0].startsWith('round.durationMs') ? 'true' : null);
    } else {
      assert.match(await text(page, '#storage-status'), /^Salvo às \d{2}:\d{2}:\d{2}$/);
      const { round } = await stored(page);
      assert.deepEqual([round.durationMs, round.winnerExposureMs], [outcome.durationMs, outcome.winnerExposureMs]);
      assert.deepEqual([await page.inputValue('#duration-minutes'), await page.inputValue('#winner-seconds')], shown);
      assert.equal(await page.getAttribute('#duration-minutes', 'aria-invalid'), null);
    }
  }
  await page.screenshot({ path: await screenshotPath('panel-demo-geral-refused.png'), fullPage: true });
  await context.close();
});

test('General saves the account and switches through the normaliser; a failed write keeps the typing', async () => {
  const { page, context } = await openPanel();
  await page.fill('#account', '@Ana.Souza');
  await page.uncheck('#auto-start');
  await page.check('#auto-restart');
  await page.click('#geral-form button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('storage-status').textContent.startsWith('Salvo às'));
  const doc = await stored(page);
  assert.deepEqual(doc.round, { durationMs: 420000, autoStart: false, autoRestart: true, winnerExposureMs: 20000 });
  assert.equal(doc.account, 'Ana.Souza');
  assert.deepEqual(await issues(page), []);
  assert.equal(await page.inputValue('#account'), 'Ana.Souza');

  await page.fill('#account', 'ana souza');
  await page.click('#geral-form button[type="submit"]');
  await page.waitForFunction(() => document.querySelectorAll('#issues li').length === 1);
  assert.equal((await stored(page)).account, '');
  assert.equal(await page.inputValue('#account'), '');
  assert.match((await issues(page))[0], /^account @ esperado com letras, números, ponto ou sublinhado \(sem espaço\); recebido "ana souza"$/);

  // Channel and update check; then a failed write leaves the stored document as it was.
  await page.selectOption('#updates-channel', 'beta');
  await page.waitForFunction((key) => JSON.parse(localStorage.getItem(key)).updates.channel === 'beta', KEY);
  await page.click('#updates-check');
  assert.equal(await text(page, '#updates-status'), 'atualização liberada no canal beta · canal beta');
  assert.equal(await page.locator('#updates-status.error').count(), 0);

  const before = await page.evaluate((key) => localStorage.getItem(key), KEY);
  await page.evaluate(() => {
    Storage.prototype.setItem = () => { throw new Error('QuotaExceededError: armazenamento cheio'); };
  });
  await page.fill('#duration-minutes', '12');
  await page.click('#geral-form button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('storage-status').textContent === 'Falha ao salvar');
  const failed = await page.locator('#issues li.error').allInnerTexts();
  assert.equal(failed.length, 1);
  assert.match(failed[0], /^storage falha ao gravar localStorage\["zunivo:config"\]: QuotaExceededError: armazenamento cheio$/);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), before);
  assert.equal(await page.inputValue('#duration-minutes'), '12', 'ready to be saved again');

  await page.screenshot({ path: await screenshotPath('panel-demo-geral-issues.png'), fullPage: true });
  await context.close();
});

test('Unsaved typing survives a save made by another window; what was not touched follows it', async () => {
  const { page, context } = await openPanel();
  const other = await context.newPage();
  await other.goto(`${server.url}/panel.html`);
  await other.waitForSelector('html[data-ready="true"]');

  await page.fill('#duration-minutes', '9');
  await page.check('#auto-restart');
  await showTab(page, 'urnas');
  await page.fill('#urna-left-label', 'Norte');
  await showTab(page, 'audio');
  await page.locator('#audio-volume').evaluate((input) => {
    input.value = '35';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });

  // The other window stores an account, a right-hand label and mute.
  await other.fill('#account', 'bia');
  await other.click('#geral-form button[type="submit"]');
  await other.waitForFunction(() => document.getElementById('storage-status').textContent.startsWith('Salvo às'));
  await other.click('.tabs [data-tab="urnas"]');
  await other.fill('#urna-right-label', 'Sul');
  await other.click('#urnas-save');
  await other.waitForFunction(() => document.getElementById('urnas-status').textContent.startsWith('identidade salva'));
  await other.click('.tabs [data-tab="audio"]');
  await other.check('#audio-muted');
  await other.waitForFunction((key) => JSON.parse(localStorage.getItem(key)).audio.muted === true, KEY);

  await page.waitForFunction(() => document.getElementById('audio-muted').checked);
  assert.equal(await page.inputValue('#audio-volume'), '35');
  assert.equal(await text(page, '#audio-volume-value'), '35 %');
  await showTab(page, 'urnas');
  assert.equal(await page.inputValue('#urna-left-label'), 'Norte');
  assert.equal(await page.inputValue('#urna-right-label'), 'Sul');
  assert.equal(await text(page, '#urna-left-preview'), 'Norte · voto 22 · #55b7ff · sem imagem');
  await showTab(page, 'geral');
  assert.deepEqual([await page.inputValue('#duration-minutes'), await page.inputValue('#account')], ['9', 'bia']);
  assert.equal(await page.isChecked('#auto-restart'), true);

  // Saving now keeps both: the typed duration and the account that arrived.
  await page.click('#geral-form button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('storage-status').textContent.startsWith('Salvo às'));
  const doc = await stored(page);
  assert.deepEqual([doc.round.durationMs, doc.round.autoRestart, doc.account, doc.urns.right.label, doc.audio.muted],
    [540000, true, 'bia', 'Sul', true]);
  await context.close();
});

test('Restaurar padrões brings every group back, rules and sounds included', async () => {
  const { page, context } = await openPanel({
    seed: { account: 'bia', rules: [], audio: { volume: 0.3, sounds: ['som-a.mp3'] }, urns: { left: { label: 'Verde' } } },
  });
  const seeded = await page.evaluate((key) => localStorage.getItem(key), KEY);
  await page.click('#restore');
  assert.equal(await text(page, '#confirm-title'), 'Restaurar todos os padrões?');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-cancel', 'the safe answer has the focus');
  await page.screenshot({ path: await screenshotPath('panel-demo-geral-confirm.png'), fullPage: true });
  await answerConfirm(page, false);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), seeded, 'cancelled: nothing changed');
  await page.click('#restore');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('confirm-dialog').open);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), seeded, 'Escape: nothing changed');
  await page.click('#restore');
  await answerConfirm(page, true);
  await page.waitForFunction(() => document.getElementById('storage-status').textContent === 'Padrões restaurados');
  const doc = await stored(page);
  assert.equal(doc.account, '');
  assert.deepEqual(doc.rules.map((r) => r.id), ['rose-white', 'rose']);
  assert.deepEqual(doc.audio, { muted: false, volume: 0.8, sounds: [] });
  assert.equal(doc.urns.left.label, 'Azul');
  assert.equal(await page.locator('#rules-list .rule-row').count(), 2);
  await context.close();
});

test('Gifts: saves, tests and removes rules; refused rules are not saved and keep what was typed', async () => {
  const { page, context } = await openPanel();
  await showTab(page, 'presentes');
  const save = async () => page.click('#rule-save');
  const status = () => page.locator('#rule-status').textContent();

  await page.fill('#rule-name', 'Rosa Vermelha');
  await page.selectOption('#rule-urna', 'left');
  await page.fill('#rule-points', '5');
  await page.click('#rule-test');
  assert.equal(await status(), 'teste: +5 na urna esquerda (5 por unidade) · nada foi enviado à rodada');
  assert.equal((await stored(page)), null, 'a test writes nothing');
  await save();
  await page.waitForFunction(() => document.getElementById('rule-status').textContent.includes('salvo'));
  assert.equal(await status(), 'Rosa Vermelha salvo; vale a partir do próximo presente aceito');
  let doc = await stored(page);
  assert.deepEqual(doc.rules.map((r) => [r.id, r.names, r.urna, r.pointsPerUnit]),
    [['rose-white', ['rosa branca', 'rose white'], 'left', 1], ['rose', ['rosa', 'rose'], 'right', 1],
      ['rule-rosa-vermelha', ['rosa vermelha'], 'left', 5]]);
  assert.equal(await page.inputValue('#rule-name'), 'rosa vermelha', 'the form edits the saved rule');
  assert.deepEqual(await page.locator('#rules-list .rule-row').last().locator('span').allInnerTexts(),
    ['rosa vermelha', 'urna esquerda', '5 pt/un.', 'lote · completa · brilho']);

  // What "Salvar regra" refuses, "Testar regra" refuses with the same words: a test never promises a score.
  const refused = [
    [{ name: 'Leão', giftId: '12a', points: '3' }, 'giftId esperado como dígitos; recebido "12a"'],
    [{ name: 'Leão', giftId: '', points: '' }, 'pontos por unidade: esperado número inteiro de 1 a 1.000.000; recebido ""'],
    [{ name: 'Leão', giftId: '', points: '1,5' }, 'pontos por unidade: esperado número inteiro de 1 a 1.000.000; recebido "1,5"'],
    [{ name: 'Leão', giftId: '', points: '1.000.001' },
      'pontos por unidade: esperado número inteiro de 1 a 1.000.000; recebido "1.000.001"'],
    [{ name: 'ROSA', giftId: '', points: '2' }, 'nome repetido "rosa"; já usado em rules[1]'],
    [{ name: '  ', giftId: '', points: '2' }, 'nomes esperados como lista não vazia; recebido ["  "]'],
  ];
  for (const [typed, message] of refused) {
    await page.click('#rule-clear');
    await page.fill('#rule-name', typed.name);
    await page.fill('#rule-gift-id', typed.giftId);
    await page.fill('#rule-points', typed.points);
    await page.click('#rule-test');
    assert.equal(await status(), `teste: confira a regra: ${message} · nada foi enviado à rodada`);
    await save();
    await page.waitForFunction((m) => document.getElementById('rule-status').textContent === m, `confira a regra: ${message}`);
    assert.deepEqual(await stored(page), doc, message);
    assert.equal(await page.inputValue('#rule-name'), typed.name);
    assert.equal(await page.inputValue('#rule-gift-id'), typed.giftId);
    assert.equal(await page.inputValue('#rule-points'), typed.points);
    assert.ok((await page.locator('#issues li.error').count()) >= 1);
  }

  // "1.000" points is one thousand, saved as such and shown back the same way.
  await page.click('#rule-clear');
  await page.fill('#rule-name', 'Leão');
  await page.fill('#rule-points', '1.000');
  await page.click('#rule-test');
  assert.equal(await status(), 'teste: +1.000 na urna direita (1.000 por unidade) · nada foi enviado à rodada');
  await save();
  await page.waitForFunction(() => document.getElementById('rule-status').textContent.includes('salvo'));
  assert.equal((await stored(page)).rules.at(-1).pointsPerUnit, 1000);
  assert.equal(await page.inputValue('#rule-points'), '1.000');
  assert.equal(await page.locator('#rules-list .rule-row').last().locator('.rule-points').innerText(), '1.000 pt/un.');
  doc = await stored(page);

  await page.click('#rule-clear');
  await page.fill('#rule-name', 'Girassol');
  await page.uncheck('#rule-enabled');
  await page.click('#rule-test');
  assert.equal(await status(), 'teste: presente não pontua (disabled-rule) · nada foi enviado à rodada');
  // Capitals and doubled spaces test as the saved rule will hold them.
  await page.check('#rule-enabled');
  await page.fill('#rule-name', 'GIRASSOL  Azul');
  await page.click('#rule-test');
  assert.equal(await status(), 'teste: +1 na urna direita (1 por unidade) · nada foi enviado à rodada');

  // Remove the saved rule through its row.
  await page.locator('#rules-list .rule-row', { hasText: 'rosa vermelha' }).getByRole('button', { name: 'Remover' }).click();
  await page.waitForFunction(() => document.getElementById('rule-status').textContent === 'regra de rosa vermelha removida');
  doc = await stored(page);
  assert.deepEqual(doc.rules.map((r) => r.id), ['rose-white', 'rose', 'rule-leao']);
  await page.screenshot({ path: await screenshotPath('panel-demo-presentes-rules.png'), fullPage: true });
  await context.close();
});

test('Gifts: the 201st rule is refused with the count', async () => {
  const rules = Array.from({ length: 200 }, (_, i) => ({ id: `r${i}`, names: [`presente ${i}`], urna: 'left', pointsPerUnit: 1 }));
  const { page, context } = await openPanel({ seed: { rules } });
  await showTab(page, 'presentes');
  await page.fill('#rule-name', 'mais um');
  await page.click('#rule-save');
  await page.waitForFunction(() => document.getElementById('rule-status').textContent.startsWith('confira'));
  assert.equal(await text(page, '#rule-status'), 'confira a regra: no máximo 200 regras; recebido 201');
  assert.equal((await stored(page)).rules.length, 200);
  await context.close();
});

test('Catalogue: search and "Usar este presente" load the existing rule instead of a new one', async () => {
  const { page, context } = await openPanel({
    seed: {
      rules: [{ id: 'leao', giftId: '7777', names: ['leão'], urna: 'left', pointsPerUnit: 50 }],
      catalog: {
        collectedAt: Date.now() - 8 * 86400000,
        gifts: [{ giftId: '5655', name: 'Rosa', diamonds: 1 }, { giftId: '7777', name: 'Lion', diamonds: 29999 }],
      },
    },
  });
  await showTab(page, 'presentes');
  await page.fill('#catalog-query', '7777');
  assert.match(await text(page, '#catalog-status'), /^1 resultado\(s\) para "7777" · catálogo de .* · desatualizado, atualize quando puder$/);
  assert.deepEqual(await page.locator('#catalog-results .catalog-row span').allInnerTexts(),
    ['Lion', 'giftId 7777', '29999 💎']);
  await page.getByRole('button', { name: 'Usar este presente: Lion (giftId 7777)', exact: true }).click();
  assert.equal(await page.inputValue('#rule-name'), 'leao');
  assert.equal(await page.inputValue('#rule-points'), '50');
  assert.equal(await text(page, '#rule-status'), 'regra de leao carregada do catálogo; ajuste e salve');
  assert.equal(await text(page, '#storage-status'), 'presente escolhido: Lion (giftId 7777)');

  await page.fill('#catalog-query', 'nada disso');
  assert.equal(await text(page, '#catalog-status'),
    'Nada encontrado para "nada disso" · tente o nome em inglês ou o giftId · desatualizado, atualize quando puder');
  await page.fill('#catalog-query', 'ROSA');
  await page.getByRole('button', { name: 'Usar este presente' }).click();
  assert.equal(await text(page, '#rule-status'), 'Rosa escolhido do catálogo; ajuste urna e pontos e salve');
  assert.equal(await page.inputValue('#rule-gift-id'), '5655');
  await context.close();
});

test('Ballot boxes save through the normaliser; Audio volume and mute save', async () => {
  const { page, context } = await openPanel();
  await showTab(page, 'urnas');
  await page.fill('#urna-left-label', '   ');
  await page.fill('#urna-left-sequence', '12a');
  await page.fill('#urna-right-label', 'Verde');
  await page.fill('#urna-right-sequence', '007');
  await page.locator('#urna-right-color').evaluate((input) => {
    input.value = '#22aa55';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await text(page, '#urna-right-preview'), 'Verde · voto 007 · #22aa55 · sem imagem');
  await page.click('#urnas-save');
  await page.waitForFunction(() => document.getElementById('urnas-status').textContent.startsWith('salvo com ajustes'));
  const doc = await stored(page);
  assert.deepEqual([doc.urns.left.label, doc.urns.left.sequence], ['Azul', '22']);
  assert.deepEqual([doc.urns.right.label, doc.urns.right.sequence, doc.urns.right.color], ['Verde', '007', '#22aa55']);
  assert.deepEqual(await issues(page), [
    'urns.left.label rótulo esperado não vazio; recebido "".',
    'urns.left.sequence sequência esperada com 1 a 4 dígitos; recebido "12a"',
  ]);
  assert.equal(await page.inputValue('#urna-left-sequence'), '22');
  assert.equal(await page.inputValue('#urna-left-label'), 'Azul');
  await page.screenshot({ path: await screenshotPath('panel-demo-urnas-saved.png'), fullPage: true });

  await page.click('#urnas-restore');
  assert.equal(await text(page, '#confirm-title'), 'Restaurar a identidade de fábrica das urnas?');
  await answerConfirm(page, true);
  await page.waitForFunction(() => document.getElementById('urnas-status').textContent.startsWith('padrões de fábrica'));
  assert.equal((await stored(page)).urns.right.label, 'Vermelho');

  await showTab(page, 'audio');
  await page.locator('#audio-volume').evaluate((input) => {
    input.value = '50';
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal(await text(page, '#audio-volume-value'), '50 %');
  assert.equal(await page.getAttribute('#audio-volume', 'aria-valuetext'), '50 %');
  await page.check('#audio-muted');
  await page.waitForFunction((key) => JSON.parse(localStorage.getItem(key)).audio.muted === true, KEY);
  assert.deepEqual((await stored(page)).audio, { muted: true, volume: 0.5, sounds: [] });
  assert.equal(await text(page, '#audio-list'), 'Nenhum som importado ainda.');
  await context.close();
});

test('Gifts: editing or removing a rule never touches another, however their ids were derived', async () => {
  const rule = (names, extra = {}) => ({ names, urna: 'left', pointsPerUnit: 1, ...extra });
  // Each case: stored rules; what the operator does; the names and points left.
  const cases = [
    ['names whose ids collide', [rule(['rosa vermelha'])], async (page) => {
      await saveRule(page, { name: 'Rosa-Vermelha', points: '7' }, 'Rosa-Vermelha');
      await saveRule(page, { points: '8' }, 'rosa-vermelha');
      await removeRow(page, 'rosa vermelha', 'regra de rosa vermelha removida');
    }, [['rosa-vermelha', 8]]],
    ['names sharing their first 24 slug characters',
      [rule(['abcdefghijklmnopqrstuvwx um']), rule(['abcdefghijklmnopqrstuvwx dois'])], async (page) => {
        await removeRow(page, 'abcdefghijklmnopqrstuvwx um', 'regra de abcdefghijklmnopqrstuvwx um removida');
      }, [['abcdefghijklmnopqrstuvwx dois', 1]]],
    ['a renamed rule and a new one with the old name', [rule(['rosa'])], async (page) => {
      await editRow(page, 'rosa');
      await saveRule(page, { name: 'Cravo' }, 'Cravo');
      await page.click('#rule-clear');
      await saveRule(page, { name: 'Rosa', points: '3' }, 'Rosa');
      await editRow(page, 'cravo');
      await saveRule(page, { points: '5' }, 'cravo');
      await removeRow(page, 'rosa', 'regra de rosa removida');
    }, [['cravo', 5]]],
    ['a stored file holding one id twice', [rule(['a'], { id: 'x' }), rule(['b'], { id: 'x' })], async (page) => {
      await removeRow(page, 'b', 'regra de b removida');
    }, [['a', 1]]],
  ];
  for (const [what, rules, act, left] of cases) {
    const { page, context, errors } = await openPanel({ seed: { rules } });
    await showTab(page, 'presentes');
    await act(page);
    assert.deepEqual((await stored(page)).rules.map((r) => [r.names[0], r.pointsPerUnit]), left, what);
    assert.deepEqual(errors, [], what);
    await context.close();
  }
});

async function waitStatus(page, message) {
  await page.waitForFunction((m) => document.getElementById('rule-status').textContent === m, message);
}
// Fills the rule form's name and points where given, saves, and waits for the rule `saved` to be announced.
async function saveRule(page, { name, points }, saved) {
  if (name !== undefined) await page.fill('#rule-name', name);
  if (points !== undefined) await page.fill('#rule-points', points);
  await page.click('#rule-save');
  await waitStatus(page, `${saved} salvo; vale a partir do próximo presente aceito`);
}
const ruleRow = (page, name) => page.locator('#rules-list .rule-row')
  .filter({ has: page.locator('.rule-name', { hasText: new RegExp(`^${name}$`) }) });
async function editRow(page, name) {
  await ruleRow(page, name).getByRole('button', { name: `Editar regra ${name}`, exact: true }).click();
}
async function removeRow(page, name, message) {
  await ruleRow(page, name).getByRole('button', { name: `Remover regra ${name}`, exact: true }).click();
  await waitStatus(page, message);
}

test('Controls: arrow keys move between tabs, each tab keeps its own header message, nothing is clipped or English', async () => {
  const { page, context } = await openPanel({
    seed: { rules: [{ names: ['a'], urna: 'left', pointsPerUnit: 1 }, { names: ['b'], urna: 'left', pointsPerUnit: 1 },
      { names: ['c'], urna: 'right', pointsPerUnit: 1, giftId: '77' }] },
  });
  // Tabs name the panel they control; only the selected one is in the Tab order.
  const tabState = () => page.evaluate(() => [...document.querySelectorAll('[role="tab"]')].map((tab) => [
    tab.dataset.tab, tab.getAttribute('aria-selected'), tab.tabIndex,
    document.getElementById(tab.getAttribute('aria-controls'))?.getAttribute('aria-labelledby') === tab.id,
  ]));
  assert.deepEqual((await tabState())[0], ['geral', 'true', 0, true]);
  await page.focus('#tab-geral');
  const keys = [['ArrowRight', 'conexao'], ['ArrowRight', 'presentes'], ['ArrowLeft', 'conexao'], ['End', 'registro'],
    ['ArrowRight', 'geral'], ['ArrowLeft', 'registro'], ['Home', 'geral']];
  for (const [key, tab] of keys) {
    await page.keyboard.press(key);
    const state = await tabState();
    assert.deepEqual(state.filter(([, selected]) => selected === 'true').map(([name]) => name), [tab], key);
    assert.deepEqual(state.filter(([, , index]) => index === 0).map(([name]) => name), [tab], key);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), tab, key);
    assert.equal(await page.locator(`#panel-${tab}`).isVisible(), true, key);
  }

  // The header shows the open tab's last message; an old one never follows the operator around.
  await showTab(page, 'presentes');
  const base = 'localStorage["zunivo:config"]';
  assert.equal(await text(page, '#storage-status'), base);
  await page.evaluate(() => {
    window.__setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = () => { throw new Error('disco cheio'); };
  });
  await showTab(page, 'geral');
  await page.click('#geral-form button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('storage-status').textContent === 'Falha ao salvar');
  for (const [tab, header] of [['presentes', base], ['urnas', base], ['geral', 'Falha ao salvar']]) {
    await showTab(page, tab);
    assert.equal(await text(page, '#storage-status'), header, tab);
    assert.equal(await page.locator('#storage-status.error').count(), header === base ? 0 : 1, tab);
  }

  // Buttons name their item; removing a row puts the focus on the row that took its place.
  await showTab(page, 'presentes');
  assert.deepEqual(await page.locator('#rules-list button').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label'))),
    ['Editar regra a', 'Remover regra a', 'Editar regra b', 'Remover regra b', 'Editar regra c · giftId 77', 'Remover regra c · giftId 77']);
  await page.evaluate(() => { Storage.prototype.setItem = window.__setItem; });
  const removals = [['b', 'b', 'Remover regra c · giftId 77'], ['c · giftId 77', 'c', 'Remover regra a'], ['a', 'a', 'rule-name']];
  for (const [removed, name, focused] of removals) {
    await page.getByRole('button', { name: `Remover regra ${removed}`, exact: true }).focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction((m) => document.getElementById('rule-status').textContent === m, `regra de ${name} removida`);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label') ?? document.activeElement.id), focused);
  }

  // Sliders say their value; every option of every select fits its box; file pickers speak Portuguese.
  await page.locator('#rule-volume').evaluate((input) => {
    input.value = '35';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await text(page, '#rule-volume-value'), '35 %');
  for (const width of [1180, 900, 720]) {
    await page.setViewportSize({ width, height: 860 });
    const clipped = await page.evaluate(() => {
      const measure = document.createElement('canvas').getContext('2d');
      const out = [];
      for (const section of document.querySelectorAll('[data-panel]')) section.hidden = false;
      for (const select of document.querySelectorAll('select')) {
        const style = getComputedStyle(select);
        measure.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        for (const option of select.options) if (measure.measureText(option.text).width > room) out.push(`${select.id}: ${option.text}`);
      }
      for (const section of document.querySelectorAll('[data-panel]')) section.hidden = section.dataset.panel !== 'presentes';
      return out;
    });
    assert.deepEqual(clipped, [], `${width} px`);
  }
  await showTab(page, 'urnas');
  for (const id of ['urna-left-image', 'urna-right-image']) {
    const picker = page.locator(`#${id} + .file-picker`);
    assert.equal(await picker.innerText(), 'Escolher imagem\nnenhum arquivo escolhido');
    assert.equal(await page.locator(`#${id}`).evaluate((input) => getComputedStyle(input).opacity), '0');
  }
  await context.close();
});

// A stand-in shell bridge living in the page: config.json, the assets folder and the config:changed loop-back.
// `window.__failSave` makes every config_save fail as a full disk would, `window.__failRemove` every asset_remove.
function fakeShell([configText, assetNames]) {
  const listeners = new Map();
  const files = new Set(assetNames);
  let config = configText;
  const emit = async (event, payload) => {
    for (const callback of listeners.get(event) ?? []) callback({ event, payload });
  };
  const commands = {
    config_load: () => config,
    config_save: ({ contents }) => {
      if (window.__failSave) throw new Error('disco cheio');
      config = contents;
      setTimeout(() => emit('config:changed', contents));
      return null;
    },
    asset_root: () => '/assets',
    asset_store: ({ name }) => { files.add(name); return name; },
    asset_remove: ({ name }) => {
      if (window.__failRemove) throw new Error(`falha ao apagar /assets/${name}: Permissão negada`);
      files.delete(name);
      return null;
    },
    startup_request: () => null,
  };
  window.__disk = () => ({ config: JSON.parse(config), files: [...files].sort() });
  window.__ZUNIVO_SHELL__ = {
    invoke: async (command, args) => (commands[command] ? commands[command](args ?? {}) : null),
    emit,
    listen: async (event, callback) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(callback);
      return () => listeners.get(event).delete(callback);
    },
    convertFileSrc: (path) => `${location.origin}/__files${path}`,
    version: async () => '0.1.0',
  };
}

// A short silent WAV file.
function wavBytes(samples = 800) {
  const buffer = Buffer.alloc(44 + samples * 2);
  buffer.write('RIFF', 0); buffer.writeUInt32LE(36 + samples * 2, 4); buffer.write('WAVEfmt ', 8);
  buffer.writeUInt32LE(16, 16); buffer.writeUInt16LE(1, 20); buffer.writeUInt16LE(1, 22);
  buffer.writeUInt32LE(8000, 24); buffer.writeUInt32LE(16000, 28); buffer.writeUInt16LE(2, 32);
  buffer.writeUInt16LE(16, 34); buffer.write('data', 36); buffer.writeUInt32LE(samples * 2, 40);
  return buffer;
}

// Opens the panel over the stand-in bridge; `__files` answers with a short WAV, or with text for a name holding "ruido".
async function openDesktopPanel(seed, files) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 860 } });
  const page = await context.newPage();
  await page.route('**/__files/**', (route) => (route.request().url().includes('ruido')
    ? route.fulfill({ status: 200, contentType: 'audio/mpeg', body: 'isto não é áudio' })
    : route.fulfill({ status: 200, contentType: 'audio/wav', body: wavBytes() })));
  await page.addInitScript(fakeShell, [JSON.stringify(seed), files]);
  await page.goto(`${server.url}/panel.html`);
  await page.waitForSelector('html[data-ready="true"]');
  return { page, context, disk: () => page.evaluate(() => window.__disk()) };
}

test('With the desktop bridge: a 21st sound is refused before anything is copied; an undecodable one says so in Portuguese', async () => {
  const sounds = Array.from({ length: 20 }, (_, i) => `som-${i}.wav`);
  const { page, context, disk } = await openDesktopPanel({ audio: { volume: 0.8, muted: false, sounds } }, sounds);
  await showTab(page, 'audio');
  await page.setInputFiles('#audio-file', { name: 'gol.wav', mimeType: 'audio/wav', buffer: wavBytes() });
  assert.equal(await page.locator('#audio-file + .file-picker .file-name').innerText(), 'gol.wav');
  await page.click('#audio-import');
  await page.waitForFunction(() => document.getElementById('audio-status').textContent.startsWith('no máximo'));
  assert.equal(await text(page, '#audio-status'), 'no máximo 20 sons importados; remova um antes de importar outro');
  assert.deepEqual(await disk(), { config: { audio: { volume: 0.8, muted: false, sounds } }, files: [...sounds].sort() });
  assert.equal(await page.locator('#audio-file + .file-picker .file-name').innerText(), 'nenhum arquivo escolhido');

  // With room in the list, a file that does not decode: our words, the engine's as the detail, nothing listed or left.
  await page.locator('#audio-list .audio-row', { hasText: 'som-19.wav' }).getByRole('button', { name: 'Remover o som som-19.wav' }).click();
  await page.waitForFunction(() => document.getElementById('audio-status').textContent.startsWith('som-19.wav removido'));
  await page.setInputFiles('#audio-file', { name: 'ruido.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('isto não é áudio') });
  await page.click('#audio-import');
  await page.waitForFunction(() => document.getElementById('audio-status').textContent.startsWith('não foi possível importar'));
  assert.match(await text(page, '#audio-status'),
    /^não foi possível importar: o arquivo não é um áudio que o programa consiga tocar \(detalhe: EncodingError: .+\) · a rodada segue com o som padrão$/);
  await page.waitForFunction(() => window.__disk().files.length === 19);
  assert.deepEqual((await disk()).config.audio.sounds, sounds.slice(0, 19));
  await page.screenshot({ path: await screenshotPath('panel-bridge-audio-refused.png'), fullPage: true });
  await context.close();
});

test('With the desktop bridge: a removal saves first and deletes after; a failed save deletes nothing, a failed delete says so', async () => {
  const sounds = ['som-0.wav', 'som-1.wav'];
  const seed = {
    urns: { left: { label: 'Azul', color: '#55b7ff', sequence: '22', imagePath: 'urna-left-a.png' } },
    audio: { volume: 0.8, muted: false, sounds },
    rules: [{ id: 'rose', names: ['rosa'], urna: 'right', pointsPerUnit: 1, sound: 'som-0.wav' }],
  };
  const { page, context, disk } = await openDesktopPanel(seed, [...sounds, 'urna-left-a.png']);
  const everything = ['som-0.wav', 'som-1.wav', 'urna-left-a.png'];

  await page.evaluate(() => { window.__failSave = true; });
  const failure = 'não foi possível salvar: falha ao gravar config.json no diretório de dados do app: disco cheio';
  await showTab(page, 'audio');
  await page.getByRole('button', { name: 'Remover o som som-0.wav', exact: true }).click();
  await page.waitForFunction((m) => document.getElementById('audio-status').textContent === m, failure);
  assert.deepEqual((await disk()).files, everything, 'the file stays while the configuration names it');
  assert.deepEqual((await disk()).config.audio.sounds, sounds);
  assert.equal((await disk()).config.rules[0].sound, 'som-0.wav');
  assert.equal(await page.locator('#issues li.error').count(), 1);

  await showTab(page, 'urnas');
  await page.click('#urna-left-image-remove');
  await page.waitForFunction((m) => document.getElementById('urnas-status').textContent === m, failure);
  assert.deepEqual((await disk()).files, everything);
  assert.equal((await disk()).config.urns.left.imagePath, 'urna-left-a.png');
  assert.match(await text(page, '#urna-left-preview'), /imagem urna-left-a\.png$/);
  // Nothing was saved, so the list names the storage failure alone, not replacements that never happened.
  await page.fill('#urna-right-sequence', '12a');
  await page.evaluate(() => { document.getElementById('urnas-status').textContent = ''; });
  await page.click('#urnas-save');
  await page.waitForFunction((m) => document.getElementById('urnas-status').textContent === m, failure);
  assert.deepEqual(await issues(page), [`storage ${failure.slice('não foi possível salvar: '.length)}`]);
  assert.equal(await page.inputValue('#urna-right-sequence'), '12a', 'the typing waits to be saved again');

  await showTab(page, 'geral');
  await page.selectOption('#updates-channel', 'beta');
  await page.waitForFunction(() => document.getElementById('storage-status').textContent === 'Falha ao salvar');
  assert.equal(await page.locator('#storage-status.error').count(), 1);
  assert.equal(await page.inputValue('#updates-channel'), 'stable');
  assert.equal((await disk()).config.updates, undefined, 'nothing was written');

  // The save goes through but the delete fails: the configuration lets go, the file stays unused, and the panel says so.
  await page.evaluate(() => { window.__failSave = false; window.__failRemove = true; });
  await showTab(page, 'audio');
  await page.getByRole('button', { name: 'Remover o som som-0.wav', exact: true }).click();
  await page.waitForFunction(() => document.getElementById('audio-status').textContent.startsWith('som-0.wav removido'));
  assert.equal(await text(page, '#audio-status'),
    'som-0.wav removido; regras que usavam voltaram ao som padrão · o arquivo ficou no app data, sem uso');
  assert.deepEqual(await page.locator('#issues li.error').allInnerTexts(),
    ['sound falha ao apagar o som som-0.wav: falha ao apagar /assets/som-0.wav: Permissão negada; o arquivo ficou no app data, sem uso']);
  assert.deepEqual([(await disk()).config.audio.sounds, (await disk()).config.rules[0].sound], [['som-1.wav'], 'default']);

  await showTab(page, 'urnas');
  await page.fill('#urna-right-sequence', '13');
  await page.click('#urna-left-image-remove');
  await page.waitForFunction(() => document.getElementById('urnas-status').textContent.startsWith('imagem removida'));
  assert.equal(await text(page, '#urnas-status'),
    'imagem removida; o placar segue com rótulo e cor · o arquivo urna-left-a.png ficou no app data, sem uso');
  assert.equal((await disk()).config.urns.left.imagePath, '');
  assert.deepEqual((await disk()).files, everything);
  await page.screenshot({ path: await screenshotPath('panel-bridge-urnas-leftover.png'), fullPage: true });
  await context.close();
});

test('With the desktop bridge: the log announces only entries that arrive, never the whole list again', async () => {
  const { page, context } = await openDesktopPanel({}, []);
  await showTab(page, 'registro');
  assert.equal(await page.getAttribute('#log-list', 'aria-live'), null);
  const entry = (seq, message, level = 'info') => ({ seq, at: Date.now(), kind: 'gift', level, test: seq % 2 === 0, message });
  await page.evaluate((entries) => window.__ZUNIVO_SHELL__.emit('log:snapshot', { entries }),
    Array.from({ length: 40 }, (_, i) => entry(i + 1, `antigo ${i + 1}`)));
  await page.waitForFunction(() => document.querySelectorAll('#log-list .log-row').length === 40);
  assert.equal(await text(page, '#log-announce'), '', 'a snapshot redraws silently');

  // Each case: entries published together; what the live region then says.
  const cases = [
    [[entry(41, 'presente aceito')], 'novo registro · INFO LIVE: presente aceito'],
    [[entry(42, 'a'), entry(43, 'recusado', 'warn')], '2 novos registros · o mais recente, WARN LIVE: recusado'],
  ];
  for (const [entries, spoken] of cases) {
    await page.evaluate((list) => { for (const e of list) window.__ZUNIVO_SHELL__.emit('log:entry', e); }, entries);
    await page.waitForFunction((s) => document.getElementById('log-announce').textContent === s, spoken);
    assert.equal(await page.locator('#log-list .log-row').count(), entries.at(-1).seq);
  }
  // A filter change redraws the list and says nothing new.
  await page.selectOption('#log-level', 'warn');
  assert.equal(await page.locator('#log-list .log-row').count(), 1);
  assert.equal(await text(page, '#log-announce'), '2 novos registros · o mais recente, WARN LIVE: recusado');
  await context.close();
});
