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

test('General saves through the normaliser into local storage and shows what was kept', async () => {
  const { page, context } = await openPanel();
  await page.fill('#duration-minutes', '');
  await page.fill('#winner-seconds', '2.6');
  await page.fill('#account', '@Ana.Souza');
  await page.uncheck('#auto-start');
  await page.check('#auto-restart');
  await page.click('#geral-form button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('storage-status').textContent.startsWith('Salvo às'));
  const doc = await stored(page);
  assert.deepEqual(doc.round, { durationMs: 420000, autoStart: false, autoRestart: true, winnerExposureMs: 20000 });
  assert.equal(doc.account, 'Ana.Souza');
  assert.deepEqual(await issues(page), [
    'round.durationMs esperado inteiro entre 60000 e 3600000; recebido 0',
    'round.winnerExposureMs esperado inteiro entre 3000 e 120000; recebido 2600',
  ]);
  assert.equal(await page.inputValue('#duration-minutes'), '7');
  assert.equal(await page.inputValue('#winner-seconds'), '20');
  assert.equal(await page.inputValue('#account'), 'Ana.Souza');
  assert.match(await text(page, '#storage-status'), /^Salvo às \d{2}:\d{2}:\d{2}$/);

  await page.fill('#duration-minutes', '1.25');
  await page.fill('#account', 'ana souza');
  await page.click('#geral-form button[type="submit"]');
  await page.waitForFunction(() => document.querySelectorAll('#issues li').length === 1);
  assert.equal((await stored(page)).round.durationMs, 75000);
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
  assert.equal(await page.inputValue('#duration-minutes'), '1.25');

  await page.screenshot({ path: await screenshotPath('panel-demo-geral-issues.png'), fullPage: true });
  await context.close();
});

test('Restaurar padrões brings every group back, rules and sounds included', async () => {
  const { page, context } = await openPanel({
    seed: { account: 'bia', rules: [], audio: { volume: 0.3, sounds: ['som-a.mp3'] }, urns: { left: { label: 'Verde' } } },
  });
  await page.click('#restore');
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
  const status = () => text(page, '#rule-status');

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

  const refused = [
    [{ name: 'Leão', giftId: '12a', points: '3' }, 'confira a regra: giftId esperado como dígitos; recebido "12a"'],
    [{ name: 'Leão', giftId: '', points: '' }, 'confira a regra: pontos por unidade esperados inteiros entre 1 e 1000000; recebido 0'],
    [{ name: 'ROSA', giftId: '', points: '2' }, 'confira a regra: nome repetido "rosa"; já usado em rules[1]'],
  ];
  for (const [typed, message] of refused) {
    await page.click('#rule-clear');
    await page.fill('#rule-name', typed.name);
    await page.fill('#rule-gift-id', typed.giftId);
    await page.fill('#rule-points', typed.points);
    await save();
    await page.waitForFunction((m) => document.getElementById('rule-status').textContent === m, message);
    assert.deepEqual(await stored(page), doc, message);
    assert.equal(await page.inputValue('#rule-name'), typed.name);
    assert.equal(await page.inputValue('#rule-gift-id'), typed.giftId);
    assert.ok((await page.locator('#issues li.error').count()) >= 1);
  }

  await page.click('#rule-clear');
  await page.fill('#rule-name', 'Girassol');
  await page.uncheck('#rule-enabled');
  await page.click('#rule-test');
  assert.equal(await status(), 'teste: presente não pontua (disabled-rule) · nada foi enviado à rodada');
  // Stored rules come first: a name another rule already holds is reported with that rule's side and points.
  await page.fill('#rule-name', 'ROSA  Branca');
  await page.click('#rule-test');
  assert.equal(await status(), 'teste: +1 na urna esquerda (1 por unidade) · nada foi enviado à rodada');

  // Remove the saved rule through its row.
  await page.locator('#rules-list .rule-row', { hasText: 'rosa vermelha' }).getByRole('button', { name: 'Remover' }).click();
  await page.waitForFunction(() => document.getElementById('rule-status').textContent === 'regra de rosa vermelha removida');
  doc = await stored(page);
  assert.deepEqual(doc.rules.map((r) => r.id), ['rose-white', 'rose']);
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
  await page.getByRole('button', { name: 'Usar este presente' }).click();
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
  await page.waitForFunction(() => document.getElementById('urnas-status').textContent.startsWith('padrões de fábrica'));
  assert.equal((await stored(page)).urns.right.label, 'Vermelho');

  await showTab(page, 'audio');
  await page.locator('#audio-volume').evaluate((input) => {
    input.value = '50';
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.check('#audio-muted');
  await page.waitForFunction((key) => JSON.parse(localStorage.getItem(key)).audio.muted === true, KEY);
  assert.deepEqual((await stored(page)).audio, { muted: true, volume: 0.5, sounds: [] });
  assert.equal(await text(page, '#audio-list'), 'Nenhum som importado ainda.');
  await context.close();
});

// A stand-in shell bridge living in the page: config.json, the assets folder and the config:changed loop-back.
// `window.__failSave` makes every config_save fail as a full disk would.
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
    asset_remove: ({ name }) => { files.delete(name); return null; },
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

test('With the desktop bridge: a sound past the 20-sound limit is not left behind; refused writes are never announced as done', async () => {
  const sounds = Array.from({ length: 20 }, (_, i) => `som-${i}.wav`);
  const seed = {
    urns: { left: { label: 'Azul', color: '#55b7ff', sequence: '22', imagePath: 'urna-left-a.png' } },
    audio: { volume: 0.8, muted: false, sounds },
    rules: [{ id: 'rose', names: ['rosa'], urna: 'right', pointsPerUnit: 1, sound: 'som-0.wav' }],
  };
  const context = await browser.newContext({ viewport: { width: 1180, height: 860 } });
  const page = await context.newPage();
  await page.route('**/__files/**', (route) => route.fulfill({ status: 200, contentType: 'audio/wav', body: wavBytes() }));
  await page.addInitScript(fakeShell, [JSON.stringify(seed), [...sounds, 'urna-left-a.png']]);
  await page.goto(`${server.url}/panel.html`);
  await page.waitForSelector('html[data-ready="true"]');
  const disk = () => page.evaluate(() => window.__disk());

  await showTab(page, 'audio');
  await page.setInputFiles('#audio-file', { name: 'gol.wav', mimeType: 'audio/wav', buffer: wavBytes() });
  await page.click('#audio-import');
  await page.waitForFunction(() => document.getElementById('audio-status').textContent.startsWith('salvo com ajustes: '));
  assert.match(await text(page, '#audio-status'), /20/);
  assert.ok((await issues(page)).some((line) => line.startsWith('audio.sounds ')));
  await page.waitForFunction(() => window.__disk().files.length === 21);
  assert.deepEqual((await disk()).files, [...sounds, 'urna-left-a.png'].sort());
  assert.deepEqual((await disk()).config.audio.sounds, sounds);

  await page.evaluate(() => { window.__failSave = true; });
  const failure = 'não foi possível salvar: falha ao gravar config.json no diretório de dados do app: disco cheio';

  await page.locator('#audio-list .audio-row', { hasText: 'som-0.wav' }).getByRole('button', { name: 'Remover' }).click();
  await page.waitForFunction((m) => document.getElementById('audio-status').textContent === m, failure);
  assert.deepEqual((await disk()).config.audio.sounds, sounds);
  assert.equal((await disk()).config.rules[0].sound, 'som-0.wav');
  assert.equal(await page.locator('#issues li.error').count(), 1);

  await showTab(page, 'urnas');
  await page.click('#urna-left-image-remove');
  await page.waitForFunction((m) => document.getElementById('urnas-status').textContent === m, failure);
  assert.equal((await disk()).config.urns.left.imagePath, 'urna-left-a.png');
  assert.match(await text(page, '#urna-left-preview'), /imagem urna-left-a\.png$/);
  // Nothing was saved, so the list names the storage failure alone, not replacements that never happened.
  await page.fill('#urna-right-sequence', '12a');
  await page.evaluate(() => { document.getElementById('urnas-status').textContent = ''; });
  await page.click('#urnas-save');
  await page.waitForFunction((m) => document.getElementById('urnas-status').textContent === m, failure);
  assert.deepEqual(await issues(page), [`storage ${failure.slice('não foi possível salvar: '.length)}`]);

  await showTab(page, 'geral');
  await page.selectOption('#updates-channel', 'beta');
  await page.waitForFunction(() => document.getElementById('storage-status').textContent === 'Falha ao salvar');
  assert.equal(await page.locator('#storage-status.error').count(), 1);
  assert.equal(await page.inputValue('#updates-channel'), 'stable');
  assert.equal((await disk()).config.updates.channel, 'stable');
  await context.close();
});
