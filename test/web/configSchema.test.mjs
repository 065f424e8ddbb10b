import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  defaultConfig,
  normalizeConfig,
  parseConfigText,
  serializeConfig,
  STORAGE_KEYS,
  CONFIG_VERSION,
} from '../../web/js/configSchema.mjs';
import { seededRandom } from './seededRandom.mjs';

const fixture = (name) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

// Every field away from its default, with texts that need escapes, accents, emoji and a slash.
const FULL = {
  version: 1,
  account: 'Ana.Souza_1',
  round: { durationMs: 90000, autoStart: false, autoRestart: true, winnerExposureMs: 3000 },
  urns: {
    left: { label: 'Açaí "1"\\/😀', color: '#A0B1C2', sequence: '007', imagePath: 'portrait-22.png' },
    right: { label: 'Vermelho\tX', color: '#000000', sequence: '9999', imagePath: 'foto_2.webp' },
  },
  rules: [
    {
      id: 'leão/\u001f"q"', giftId: '5655', names: ['Leão', 'ção\u0001b'], urna: 'left', pointsPerUnit: 1000000,
      enabled: false, comboMode: 'individual', animation: 'sem-mao', effect: 'fogos', sound: 'tambor.mp3', soundVolume: 0.25,
    },
  ],
  catalog: {
    collectedAt: 1700000000000,
    gifts: [
      { giftId: '5655', name: 'Rosa 🌹', imageUrl: 'https://p16.example/rosa.png?a=1&b=2', diamonds: 1 },
      { giftId: '7934', name: 'Leão', imageUrl: null, diamonds: null },
    ],
  },
  audio: { muted: true, volume: 0.35, sounds: ['tambor.mp3', 'fim.ogg'] },
  updates: { channel: 'beta' },
};

const withChange = (path, value) => {
  const config = defaultConfig();
  const keys = path.split('.');
  let node = config;
  for (const key of keys.slice(0, -1)) node = node[key];
  node[keys.at(-1)] = value;
  return config;
};
const fields = (issues) => issues.map((entry) => entry.field);

test('text form of the default document matches the fixture', () => {
  const text = serializeConfig(defaultConfig());
  assert.equal(text, fixture('config-default.json'));
  assert.ok(text.startsWith('{\n  "version": 1,\n'));
  assert.ok(text.endsWith('\n}\n'));
  assert.ok(!text.includes('\r'));
  assert.match(text, /"gifts": \[\]\n/);
  assert.match(text, /"collectedAt": null,\n/);
  assert.equal(CONFIG_VERSION, 1);
  assert.equal(STORAGE_KEYS.demo, 'zunivo:config');
});

test('text form of a document with every field set matches the fixture and reads back unchanged', () => {
  const expected = fixture('config-full.json');
  const { config, issues } = normalizeConfig(FULL);
  assert.deepEqual(issues, []);
  assert.equal(serializeConfig(config), expected);

  // Escapes: quote, backslash, tab and control characters escaped (lower-case hex); "/", accents, emoji as is.
  assert.ok(expected.includes('"label": "Açaí \\"1\\"\\\\/😀"'));
  assert.ok(expected.includes('"label": "Vermelho\\tX"'));
  assert.ok(expected.includes('"id": "leão/\\u001f\\"q\\""'));

  const reread = parseConfigText(expected);
  assert.deepEqual(reread.issues, []);
  assert.equal(reread.recovered, false);
  assert.equal(serializeConfig(reread.config), expected);
});

test('the text form follows the key order of the document, not of the object it is given', () => {
  const scrambled = {
    updates: { channel: 'stable' },
    audio: { sounds: [], volume: 0.8, muted: false },
    catalog: { gifts: [], collectedAt: null },
    rules: defaultConfig().rules.map((rule) => Object.fromEntries(Object.entries(rule).reverse())),
    urns: { right: { ...defaultConfig().urns.right }, left: Object.fromEntries(Object.entries(defaultConfig().urns.left).reverse()) },
    round: { winnerExposureMs: 20000, autoRestart: false, autoStart: true, durationMs: 420000 },
    account: '',
    version: 1,
  };
  assert.equal(serializeConfig(scrambled), fixture('config-default.json'));
  // Numbers in their shortest form: a whole number never gets a fraction.
  assert.match(serializeConfig(withChange('audio.volume', 1)), /"volume": 1,\n/);
  assert.match(serializeConfig(normalizeConfig(JSON.parse('{"round":{"durationMs":60000.0}}')).config), /"durationMs": 60000,/);
});

const DURATION = 'esperado inteiro entre 60000 e 3600000; recebido ';
const EXPOSURE = 'esperado inteiro entre 3000 e 120000; recebido ';
const BOOL = 'esperado true ou false; recebido ';
const COLOR = 'cor esperada no formato #rrggbb; recebido ';
const SEQUENCE = 'sequência esperada com 1 a 4 dígitos; recebido ';
const IMAGE = 'arquivo importado esperado como nome simples; recebido ';
const SOUND = 'som importado esperado como nome de arquivo; recebido ';

// [what, raw document, path of the checked value, expected value, expected issues as [field, message]]
const FIELD_CASES = [
  ['duration of one minute', { round: { durationMs: 60000 } }, 'round.durationMs', 60000, []],
  ['duration too short', { round: { durationMs: 30000 } }, 'round.durationMs', 420000, [['round.durationMs', `${DURATION}30000`]]],
  ['duration too long is not clamped', { round: { durationMs: 3600001 } }, 'round.durationMs', 420000, [['round.durationMs', `${DURATION}3600001`]]],
  ['duration as text', { round: { durationMs: '420000' } }, 'round.durationMs', 420000, [['round.durationMs', `${DURATION}"420000"`]]],
  ['duration with a fraction', { round: { durationMs: 60000.5 } }, 'round.durationMs', 420000, [['round.durationMs', `${DURATION}60000.5`]]],
  ['null duration', { round: { durationMs: null } }, 'round.durationMs', 420000, []],
  ['exposure too short', { round: { winnerExposureMs: 2999 } }, 'round.winnerExposureMs', 20000, [['round.winnerExposureMs', `${EXPOSURE}2999`]]],
  ['exposure at the top', { round: { winnerExposureMs: 120000 } }, 'round.winnerExposureMs', 120000, []],
  ['autoStart as 1', { round: { autoStart: 1 } }, 'round.autoStart', true, [['round.autoStart', `${BOOL}1`]]],
  ['autoRestart as text', { round: { autoRestart: 'true' } }, 'round.autoRestart', false, [['round.autoRestart', `${BOOL}"true"`]]],
  ['round as text', { round: 'x', audio: 5 }, 'round', defaultConfig().round, [['round', 'rodada esperada como objeto; recebido "x"']]],
  ['round as list', { round: [60000] }, 'round', defaultConfig().round, [['round', 'rodada esperada como objeto; recebido [60000]']]],
  ['audio as number falls back silently', { audio: 5 }, 'audio', defaultConfig().audio, []],
  ['label trimmed', { urns: { left: { label: '  Verde  ' } } }, 'urns.left.label', 'Verde', []],
  ['label cut to 12', { urns: { left: { label: ' Azul Marinho Escuro' } } }, 'urns.left.label', 'Azul Marinho',
    [['urns.left.label', 'rótulo com no máximo 12 caracteres; recebido " Azul Marinho Escuro"']]],
  ['label of blanks', { urns: { right: { label: ' \n\t ' } } }, 'urns.right.label', 'Vermelho',
    [['urns.right.label', 'rótulo esperado não vazio; recebido "".']]],
  ['label as number', { urns: { left: { label: 5 } } }, 'urns.left.label', 'Azul', [['urns.left.label', 'rótulo esperado como texto; recebido 5']]],
  ['colour in capitals', { urns: { left: { color: '#55B7FF' } } }, 'urns.left.color', '#55b7ff', []],
  ['colour without #', { urns: { left: { color: '55b7ff' } } }, 'urns.left.color', '#55b7ff', [['urns.left.color', `${COLOR}"55b7ff"`]]],
  ['short colour', { urns: { right: { color: '#fff' } } }, 'urns.right.color', '#ff6872', [['urns.right.color', `${COLOR}"#fff"`]]],
  ['colour with a blank', { urns: { left: { color: ' #55b7ff' } } }, 'urns.left.color', '#55b7ff', [['urns.left.color', `${COLOR}" #55b7ff"`]]],
  ['sequence as number', { urns: { right: { sequence: 13 } } }, 'urns.right.sequence', '13', []],
  ['sequence trimmed, zeros kept', { urns: { left: { sequence: ' 007 ' } } }, 'urns.left.sequence', '007', []],
  ['sequence as one-digit list', { urns: { left: { sequence: ['7'] } } }, 'urns.left.sequence', '7', []],
  ['sequence too long', { urns: { left: { sequence: '12345' } } }, 'urns.left.sequence', '22', [['urns.left.sequence', `${SEQUENCE}"12345"`]]],
  ['sequence with a letter', { urns: { left: { sequence: '1a' } } }, 'urns.left.sequence', '22', [['urns.left.sequence', `${SEQUENCE}"1a"`]]],
  ['negative sequence', { urns: { left: { sequence: -1 } } }, 'urns.left.sequence', '22', [['urns.left.sequence', `${SEQUENCE}-1`]]],
  ['sequence as boolean', { urns: { left: { sequence: true } } }, 'urns.left.sequence', '22', [['urns.left.sequence', `${SEQUENCE}true`]]],
  ['sequence list of two', { urns: { left: { sequence: ['1', '2'] } } }, 'urns.left.sequence', '22', [['urns.left.sequence', `${SEQUENCE}["1","2"]`]]],
  ['image with a slash', { urns: { left: { imagePath: 'a/b.png' } } }, 'urns.left.imagePath', '', [['urns.left.imagePath', `${IMAGE}"a/b.png"`]]],
  ['image with a backslash', { urns: { left: { imagePath: 'a\\b.png' } } }, 'urns.left.imagePath', '', [['urns.left.imagePath', `${IMAGE}"a\\\\b.png"`]]],
  ['image accepted', { urns: { right: { imagePath: 'portrait-13.png' } } }, 'urns.right.imagePath', 'portrait-13.png', []],
  ['empty image', { urns: { right: { imagePath: '' } } }, 'urns.right.imagePath', '', []],
  ['sounds deduplicated, bad dropped', { audio: { sounds: ['a.mp3', 'a.mp3', 'b c.mp3'] } }, 'audio.sounds', ['a.mp3'], [['audio.sounds', `${SOUND}"b c.mp3"`]]],
  ['sounds cut to 20', { audio: { sounds: Array.from({ length: 25 }, (_, i) => `s${i}.mp3`) } }, 'audio.sounds',
    Array.from({ length: 20 }, (_, i) => `s${i}.mp3`), [['audio.sounds', 'no máximo 20 sons importados; recebido 25']]],
  ['sounds not a list', { audio: { sounds: 'a.mp3' } }, 'audio.sounds', [], [['audio.sounds', 'sons importados esperados como lista; recebido "a.mp3"']]],
  ['volume above 1', { audio: { volume: 1.5 } }, 'audio.volume', 0.8, [['audio.volume', 'esperado número entre 0 e 1; recebido 1.5']]],
  ['volume zero', { audio: { volume: 0 } }, 'audio.volume', 0, []],
  ['muted as text', { audio: { muted: 'no' } }, 'audio.muted', false, [['audio.muted', `${BOOL}"no"`]]],
  ['channel in capitals', { updates: { channel: 'Beta' } }, 'updates.channel', 'stable', [['updates.channel', 'canal esperado stable ou beta; recebido "Beta"']]],
  ['account with @ and blanks', { account: '  @Ana.Souza ' }, 'account', 'Ana.Souza', []],
  ['bad account clears it', { account: 'ana souza' }, 'account', '',
    [['account', '@ esperado com letras, números, ponto ou sublinhado (sem espaço); recebido "ana souza"']]],
  ['rules missing', {}, 'rules', defaultConfig().rules, []],
  ['rules null', { rules: null }, 'rules', defaultConfig().rules, []],
  ['rules empty stays empty', { rules: [] }, 'rules', [], []],
  ['rules as object', { rules: {} }, 'rules', [], [['rules', 'regras esperadas como lista; recebido {}']]],
  ['collectedAt rounded', { catalog: { collectedAt: 1700000000000.4 } }, 'catalog.collectedAt', 1700000000000, []],
  ['collectedAt half rounds up', { catalog: { collectedAt: 1700000000000.5 } }, 'catalog.collectedAt', 1700000000001, []],
  ['collectedAt zero', { catalog: { collectedAt: 0 } }, 'catalog.collectedAt', null, []],
  ['collectedAt negative', { catalog: { collectedAt: -5 } }, 'catalog.collectedAt', null, []],
  ['collectedAt as text', { catalog: { collectedAt: '1700000000000' } }, 'catalog.collectedAt', null, []],
  ['catalogue gifts null', { catalog: { gifts: null } }, 'catalog.gifts', [], []],
  ['catalogue gifts as text', { catalog: { gifts: 'x' } }, 'catalog.gifts', [], [['catalog.gifts', 'catálogo esperado como lista; recebido "x"']]],
];

test('field readers: accepted, replaced and cut values with their issues', () => {
  for (const [what, raw, path, expected, issues] of FIELD_CASES) {
    const result = normalizeConfig(raw);
    const actual = path.split('.').reduce((node, key) => node[key], result.config);
    assert.deepEqual(actual, expected, what);
    assert.deepEqual(result.issues.map((entry) => [entry.field, entry.message]), issues, what);
  }
  // A document holding only a round length keeps everything else at the defaults.
  assert.deepEqual(normalizeConfig({ round: { durationMs: 60000 } }).config, withChange('round.durationMs', 60000));
});

test('a value that is not an object gives the defaults and one config issue', () => {
  for (const [raw, shown] of [[5, '5'], ['x', '"x"'], [[], '[]'], [true, 'true']]) {
    const { config, issues } = normalizeConfig(raw);
    assert.deepEqual(config, defaultConfig());
    assert.deepEqual(issues, [{ field: 'config', message: `configuração esperada como objeto; recebido ${shown}` }]);
  }
  for (const raw of [undefined, null, {}]) assert.deepEqual(normalizeConfig(raw), { config: defaultConfig(), issues: [] });
});

test('migration by version', () => {
  const newer = normalizeConfig({ version: 2, round: { durationMs: 60000 }, future: { x: 1 } });
  assert.deepEqual(newer.issues, [{
    field: 'version',
    message: 'configuração da versão 2 é mais nova que a suportada (1); campos conhecidos foram aproveitados',
  }]);
  assert.equal(newer.config.round.durationMs, 60000);
  assert.equal(newer.config.version, 1);
  assert.equal(serializeConfig(newer.config), serializeConfig(withChange('round.durationMs', 60000)));
  assert.match(normalizeConfig({ version: 1.5 }).issues[0].message, /da versão 1\.5 é mais nova/);

  const text = normalizeConfig({ version: '1', audio: { volume: 0.5 } });
  assert.deepEqual(text.issues, [{ field: 'version', message: 'versão esperada como número até 1; recebido "1"' }]);
  assert.equal(text.config.audio.volume, 0.5);
  assert.equal(normalizeConfig({ version: null }).issues[0].message, 'versão esperada como número até 1; recebido null');

  const old = normalizeConfig({
    version: 0,
    rules: [
      { key: 'rosa-antiga', names: ['rosa'], urna: 'left', pointsPerUnit: 2 },
      { id: 'mantida', key: 'ignorada', names: ['leão'], urna: 'right', pointsPerUnit: 1 },
      { key: 7, names: ['galáxia'], urna: 'right', pointsPerUnit: 1 },
    ],
  });
  assert.deepEqual(old.config.rules.map((rule) => rule.id), ['rosa-antiga', 'mantida', 'rule-galaxia']);
  assert.deepEqual(old.issues, [{ field: 'version', message: 'configuração migrada de 0 para 1; regras antigas foram convertidas' }]);

  for (const version of [-1, 0.5]) assert.deepEqual(normalizeConfig({ version }).issues, [], String(version));
});

test('issues come in group order whatever the key order of the input', () => {
  const { issues } = normalizeConfig({
    updates: { channel: 'x' },
    audio: { volume: 2, muted: 0 },
    catalog: { gifts: 5 },
    urns: { right: { color: 'x' }, left: { imagePath: '../a', label: 5 } },
    round: { winnerExposureMs: 1, durationMs: 5 },
    account: 'a',
    rules: {},
    version: 'x',
  });
  assert.deepEqual(fields(issues), [
    'version', 'rules', 'account', 'round.durationMs', 'round.winnerExposureMs',
    'urns.left.label', 'urns.left.imagePath', 'urns.right.color', 'catalog.gifts',
    'audio.muted', 'audio.volume', 'updates.channel',
  ]);
});

const UNREADABLE = 'arquivo de configuração ilegível; recuperado dos padrões. Conteúdo recebido: ';

test('stored text: first start, readable JSON that is not a document, unreadable text', () => {
  for (const text of [null, undefined, '', '  \n\t ', 'null']) {
    assert.deepEqual(parseConfigText(text), { config: defaultConfig(), issues: [], recovered: false }, String(text));
  }
  for (const [text, shown] of [['5', '5'], ['[]', '[]'], ['"x"', '"x"']]) {
    const result = parseConfigText(text);
    assert.equal(result.recovered, false);
    assert.deepEqual(result.issues, [{ field: 'config', message: `configuração esperada como objeto; recebido ${shown}` }]);
  }
  for (const text of ['{', '\uFEFF{}', '\uFEFF', ' \uFEFF\n', '{"a":1,}', '// nota\n{}', "{'a':1}", 'NaN', '{"a":01}', 'undefined']) {
    const result = parseConfigText(text);
    assert.equal(result.recovered, true, text);
    assert.deepEqual(result.config, defaultConfig());
    assert.deepEqual(result.issues, [{ field: 'config', message: UNREADABLE + text }]);
  }
  const exact = 'x'.repeat(120);
  assert.equal(parseConfigText(exact).issues[0].message, UNREADABLE + exact);
  const long = `${'y'.repeat(119)}😀tail`;
  // The cut counts code units, so it may split a surrogate pair: the quote is exactly the first 120.
  assert.equal(parseConfigText(long).issues[0].message, `${UNREADABLE}${long.slice(0, 120)}…`);
});

test('hostile stored texts load as complete documents and nothing throws', () => {
  const megabyte = '{"a":[1,2,x}é\u0000'.repeat(1 << 16);
  const garbage = parseConfigText(megabyte);
  assert.equal(garbage.recovered, true);
  assert.equal(garbage.issues[0].message.length, UNREADABLE.length + 121);

  const manyRules = JSON.stringify({ rules: Array.from({ length: 10000 }, (_, i) => ({ names: [`g${i}`], urna: 'left', pointsPerUnit: 1 })) });
  const many = parseConfigText(manyRules);
  assert.equal(many.config.rules.length, 200);
  assert.deepEqual(many.issues, [{ field: 'rules', message: 'no máximo 200 regras; recebido 10000' }]);

  const manyGifts = parseConfigText(JSON.stringify({ catalog: { gifts: Array.from({ length: 10000 }, (_, i) => ({ giftId: i, name: `g${i}` })) } }));
  assert.equal(manyGifts.config.catalog.gifts.length, 500);
  assert.deepEqual(fields(manyGifts.issues), ['catalog.gifts']);

  // Nesting deep enough that turning the value back into text runs out of stack.
  const deep = `{"round":${'['.repeat(100000)}${']'.repeat(100000)},"urns":{"left":{"sequence":${'['.repeat(100000)}${']'.repeat(100000)}}}}`;
  const nested = parseConfigText(deep);
  assert.deepEqual(fields(nested.issues), ['round', 'urns.left.sequence']);
  assert.deepEqual(nested.config.round, defaultConfig().round);
  const deepGiftId = parseConfigText(`{"rules":[{"giftId":${'['.repeat(200000)}1${']'.repeat(200000)},"names":["rosa"],"urna":"left","pointsPerUnit":1}]}`);
  assert.equal(deepGiftId.config.rules.length, 1);
  assert.ok(deepGiftId.issues.some((entry) => entry.field === 'rules[].giftId'));

  const proto = parseConfigText('{"__proto__":{"account":"hacker"},"constructor":{"prototype":{"x":1}}}');
  assert.equal(proto.config.account, '');
  assert.deepEqual(proto.issues, []);
  for (const text of [megabyte, manyRules, deep]) assert.equal(serializeConfig(parseConfigText(text).config).at(-1), '\n');
});

test('fuzz: 100,000 seeded random texts parse to complete documents that read back clean', () => {
  const next = seededRandom(20261216);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const KEYS = ['version', 'account', 'round', 'durationMs', 'autoStart', 'urns', 'left', 'right', 'label', 'color',
    'sequence', 'imagePath', 'rules', 'names', 'giftId', 'urna', 'catalog', 'gifts', 'collectedAt', 'audio', 'volume',
    'sounds', 'updates', 'channel', '__proto__', 'x'];
  const ATOMS = [0, 1, -1, 2, 0.5, 60000, 1e21, 1e400, 'rosa', ' #55B7FF', '', ' ', 'a/b', '😀'.repeat(7), '\u0000', true,
    false, null, 'stable', '@ana'];
  const value = (depth) => {
    const roll = next();
    if (depth > 3 || roll < 0.4) return pick(ATOMS);
    if (roll < 0.6) return Array.from({ length: Math.floor(next() * 4) }, () => value(depth + 1));
    const record = {};
    for (let i = Math.floor(next() * 5); i > 0; i -= 1) record[pick(KEYS)] = value(depth + 1);
    return record;
  };
  const CHARS = '{}[]",:0123456789.eE+-truefalsnl \n\t\\/#@aé😀\uFEFF\u0000';
  const mutate = (text) => {
    const chars = [...text];
    for (let i = Math.floor(next() * 3); i > 0; i -= 1) {
      chars.splice(Math.floor(next() * (chars.length + 1)), next() < 0.5 ? 1 : 0, pick([...CHARS]));
    }
    return chars.join('');
  };

  let readable = 0;
  for (let i = 0; i < 100000; i += 1) {
    const roll = next();
    let text;
    if (roll < 0.45) text = JSON.stringify(value(0));
    else if (roll < 0.9) text = mutate(JSON.stringify(value(0)));
    else text = Array.from({ length: Math.floor(next() * 40) }, () => pick([...CHARS])).join('');
    const result = parseConfigText(text);
    if (!result.recovered) readable += 1;
    assert.equal(result.config.version, 1);
    // A written document (every tenth, to keep the run short) reads back clean; only rule findings (a rule without names, a repeated name) persist,
    // since those are reported and kept rather than replaced.
    if (i % 10 !== 0) continue;
    const again = parseConfigText(serializeConfig(result.config));
    assert.deepEqual(again.issues.filter((entry) => !entry.field.startsWith('rules')), [], text);
  }
  assert.ok(readable > 40000 && readable < 100000, `readable ${readable}`);
});
