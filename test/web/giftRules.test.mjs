import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_GIFT_RULES, normalizeGiftName, matchGiftRule, resolveGiftRule, previewGift,
  validateGiftRule, validateGiftRules, normalizeGiftRules, describeValue,
} from '../../web/js/giftRules.mjs';
import { rule } from './engineSupport.mjs';

test('names are normalised: marks removed, spaces collapsed, lower case', () => {
  const cases = [
    ['  ROSA  BRANCA ', 'rosa branca'], ['Ação\tLeão', 'acao leao'], ['Coração ç', 'coracao c'],
    [undefined, ''], [null, ''], [5655, '5655'], ['\u00a0Rosa\u2003', 'rosa'],
  ];
  for (const [input, expected] of cases) assert.equal(normalizeGiftName(input), expected, String(input));
});

test('matching by gift-type id first, then by the whole normalised name', () => {
  const rules = [
    rule({ id: 'off', giftId: '5655', names: ['coroa'], enabled: false }),
    rule({ id: 'leao', giftId: '77', names: ['leao'] }),
    rule({ id: 'rosa-dup', names: ['rosa'] }),
    ...DEFAULT_GIFT_RULES,
  ];
  const cases = [
    [{ name: 'Rosa' }, DEFAULT_GIFT_RULES, 'rose', 'name'],
    [{ name: 'ROSA BRANCA' }, DEFAULT_GIFT_RULES, 'rose-white', 'name'],
    [{ name: 'Rosas' }, DEFAULT_GIFT_RULES, null, 'unknown-gift'],
    [{ name: 'ros' }, DEFAULT_GIFT_RULES, null, 'unknown-gift'],
    [{ name: '   ' }, DEFAULT_GIFT_RULES, null, 'missing-name'],
    [{}, DEFAULT_GIFT_RULES, null, 'missing-name'],
    [{ giftId: 5655, name: 'Rosa' }, rules, 'off', 'disabled-rule'],
    [{ giftId: '77', name: 'qualquer' }, rules, 'leao', 'gift-id'],
    [{ giftId: 12345, name: 'Leão' }, rules, 'leao', 'name'],
    [{ giftId: '', name: 'rosa' }, rules, 'rosa-dup', 'name'],
    [{ name: 'coroa' }, rules, 'off', 'disabled-rule'],
  ];
  for (const [gift, list, id, reason] of cases) {
    const match = matchGiftRule(gift, list);
    assert.deepEqual([match.rule?.id ?? null, match.reason], [id, reason], JSON.stringify(gift));
    const resolved = resolveGiftRule(gift, list);
    assert.equal(resolved?.id ?? null, reason === 'gift-id' || reason === 'name' ? id : null);
  }
});

test('a preview scores whole units above zero and touches nothing', () => {
  const cases = [[3, 3], [0, 1], [1.5, 1], [undefined, 1], [-2, 1]];
  for (const [units, counted] of cases) {
    assert.deepEqual(previewGift({ name: 'rosa branca', units }),
      { matched: true, rule: DEFAULT_GIFT_RULES[0], urna: 'left', units: counted, points: counted }, String(units));
  }
  const rules = [rule({ names: ['leao'], pointsPerUnit: 7, enabled: false })];
  assert.deepEqual(previewGift({ name: 'leao', units: 2 }, rules), { matched: false, reason: 'disabled-rule', rule: rules[0] });
  assert.deepEqual(previewGift({ name: 'girafa' }), { matched: false, reason: 'unknown-gift' });
});

test('one rule: fallbacks, issues and their paths', () => {
  const cases = [
    [{ names: 'Rosa' }, { urna: 'right', pointsPerUnit: 1, names: ['rosa'] }, [
      ['rules[4].urna', "urna esperada 'left' ou 'right'; recebido undefined"],
      ['rules[4].pointsPerUnit', 'pontos por unidade esperados inteiros entre 1 e 1000000; recebido undefined']]],
    [{ names: ['Rosa', 'rosa', ' ROSA '], urna: 'left', pointsPerUnit: 2 }, { names: ['rosa'], enabled: true,
      comboMode: 'batch', animation: 'completa', effect: 'brilho', sound: 'default', soundVolume: 1 }, []],
    [{ names: ['x'], urna: 'left', pointsPerUnit: 1, enabled: null, comboMode: null }, { enabled: true, comboMode: 'batch' },
      [['rules[4].enabled', 'regra ligada/desligada esperada como booleano; recebido null']]],
    [{ names: ['x'], urna: 'left', pointsPerUnit: 1, giftId: ' 5655 ' }, { giftId: '5655', id: 'rule-gift-5655' }, []],
    [{ names: ['x'], urna: 'left', pointsPerUnit: 1, giftId: '56a5' }, { giftId: null },
      [['rules[].giftId', 'giftId esperado como dígitos; recebido "56a5"']]],
    [{ names: ['x'], urna: 'left', pointsPerUnit: 1, giftId: '123456789012345678901' }, { giftId: null },
      [['rules[].giftId', 'giftId esperado como dígitos; recebido "123456789012345678901"']]],
    [{ names: ['x'], urna: 'left', pointsPerUnit: 1, giftId: 77 }, { giftId: '77' }, []],
    [{ id: 7, names: ['Rosa Branca'], urna: 'left', pointsPerUnit: 1 }, { id: 'rule-rosa-branca' },
      [['rules[].id', 'id esperado como texto não vazio; recebido 7']]],
    [{ id: ' mine ', names: ['x'], urna: 'left', pointsPerUnit: 1 }, { id: 'mine' }, []],
    [{ urna: 'left', pointsPerUnit: 1 }, { id: 'rule-4', names: [] },
      [['rules[].names', 'nomes esperados como lista não vazia; recebido undefined']]],
    [{ names: ['x'], urna: 'centro', pointsPerUnit: 1000001, comboMode: 'todos', animation: 'voar', effect: 'raio',
      sound: '../x.mp3', soundVolume: 1.5 }, { urna: 'right', pointsPerUnit: 1, comboMode: 'batch', animation: 'completa',
      effect: 'brilho', sound: 'default', soundVolume: 1 }, [
      ['rules[4].urna', "urna esperada 'left' ou 'right'; recebido \"centro\""],
      ['rules[4].pointsPerUnit', 'pontos por unidade esperados inteiros entre 1 e 1000000; recebido 1000001'],
      ['rules[4].comboMode', 'opções disponíveis batch, individual; recebido "todos"'],
      ['rules[4].animation', 'opções disponíveis completa, rapida, destaque, sem-mao; recebido "voar"'],
      ['rules[4].effect', 'opções disponíveis brilho, confete, fogos; recebido "raio"'],
      ['rules[4].sound', "som esperado 'default', 'silent' ou nome de arquivo importado; recebido \"../x.mp3\""],
      ['rules[4].soundVolume', 'volume esperado entre 0 e 1; recebido 1.5']]],
    [{ names: ['x'], urna: 'left', pointsPerUnit: 1, sound: 'vinheta_01.mp3', soundVolume: 0 },
      { sound: 'vinheta_01.mp3', soundVolume: 0 }, []],
    [{ names: ['x'], urna: 'left', pointsPerUnit: 1, sound: '..' }, { sound: 'default' },
      [['rules[4].sound', "som esperado 'default', 'silent' ou nome de arquivo importado; recebido \"..\""]]],
  ];
  for (const [raw, fields, issues] of cases) {
    const frozen = structuredClone(raw);
    const result = validateGiftRule(raw, 4);
    for (const [name, value] of Object.entries(fields)) assert.deepEqual(result.rule[name], value, `${JSON.stringify(raw)} ${name}`);
    assert.deepEqual(result.issues.map((i) => [i.field, i.message]), issues, JSON.stringify(raw));
    assert.deepEqual(raw, frozen);
  }
  assert.deepEqual(Object.keys(validateGiftRule('lixo').rule), ['id', 'giftId', 'names', 'urna', 'pointsPerUnit',
    'enabled', 'comboMode', 'animation', 'effect', 'sound', 'soundVolume']);
});

test('ids are derived from the gift-type id, else the first name, else the index', () => {
  const cases = [
    [{ giftId: 5655, names: ['x'] }, 0, 'rule-gift-5655'],
    [{ names: ['Rosa Branca'] }, 0, 'rule-rosa-branca'],
    [{ names: '  Coração de Ouro!! ' }, 0, 'rule-coracao-de-ouro'],
    [{ names: ['Um nome muito comprido para caber'] }, 0, 'rule-um-nome-muito-comprido-p'],
    [{ names: ['!!!'] }, 3, 'rule-3'],
    [{}, 3, 'rule-3'],
  ];
  for (const [raw, index, id] of cases) assert.equal(validateGiftRule(raw, index).rule.id, id, JSON.stringify(raw));
});

test('every rule of a list gets its own id, so editing or removing one never touches another', () => {
  const r = (fields) => ({ urna: 'left', pointsPerUnit: 1, ...fields });
  const long = 'abcdefghijklmnopqrstuvwx';
  const cases = [
    ['names whose slugs collide', [r({ names: ['Rosa Vermelha'] }), r({ names: ['Rosa-Vermelha'] }), r({ names: ['rosa vermelha!'] })],
      ['rule-rosa-vermelha', 'rule-rosa-vermelha-2', 'rule-rosa-vermelha-3']],
    ['names sharing their first 24 slug characters', [r({ names: [`${long} um`] }), r({ names: [`${long} dois`] })],
      [`rule-${long}`, `rule-${long}-2`]],
    ['a renamed rule keeps its id; a new rule with the old name gets another',
      [r({ id: 'rule-rosa', names: ['cravo'] }), r({ names: ['Rosa'] })], ['rule-rosa', 'rule-rosa-2']],
    ['a written id keeps its owner even when a derived one comes first',
      [r({ names: ['Rosa'] }), r({ id: 'rule-rosa', names: ['cravo'] })], ['rule-rosa-2', 'rule-rosa']],
    ['a stored file with a written id twice still loads, the later rule renamed',
      [r({ id: 'rose', names: ['rosa'] }), r({ id: 'rose', names: ['rose'] }), r({ id: 'rose-2', names: ['x'] })],
      ['rose', 'rose-3', 'rose-2']],
    ['the same giftId twice (reported) still gives two ids',
      [r({ giftId: '10', names: ['a'] }), r({ giftId: '10', names: ['b'] })], ['rule-gift-10', 'rule-gift-10-2']],
    ['distinct ids are left alone', [r({ id: 'a', names: ['a'] }), r({ names: ['b'] }), r({ giftId: 7, names: ['c'] })],
      ['a', 'rule-b', 'rule-gift-7']],
  ];
  for (const [what, list, ids] of cases) {
    const result = validateGiftRules(list);
    assert.deepEqual(result.rules.map((rule) => rule.id), ids, what);
    assert.ok(!result.issues.some((found) => found.field.endsWith('.id')), what);
    // Validating the cleaned list again changes nothing: a stored list keeps its ids from load to load.
    assert.deepEqual(validateGiftRules(result.rules).rules.map((rule) => rule.id), ids, what);
  }
});

test('a list: bad shape, too many rules, duplicates reported in order and kept', () => {
  assert.deepEqual(validateGiftRules({ a: 1 }),
    { rules: [], issues: [{ field: 'rules', message: 'regras esperadas como lista; recebido {"a":1}' }] });
  const many = Array.from({ length: 201 }, (_, i) => ({ names: [`g${i}`], urna: 'left', pointsPerUnit: 1 }));
  const capped = validateGiftRules(many);
  assert.equal(capped.rules.length, 200);
  assert.deepEqual(capped.issues, [{ field: 'rules', message: 'no máximo 200 regras; recebido 201' }]);

  const dupes = validateGiftRules([
    { names: ['Rosa', 'leão'], urna: 'left', pointsPerUnit: 1, giftId: '10' },
    { names: ['girafa'], urna: 'left', pointsPerUnit: 1 },
    { names: ['Girafa', 'Leao', 'nova'], urna: 'left', pointsPerUnit: 1, giftId: 10 },
  ]);
  assert.equal(dupes.rules.length, 3);
  assert.deepEqual(dupes.issues, [
    { field: 'rules[2].giftId', message: 'giftId repetido 10; já usado em rules[0]' },
    { field: 'rules[2].names', message: 'nome repetido "girafa"; já usado em rules[1]' },
    { field: 'rules[2].names', message: 'nome repetido "leao"; já usado em rules[0]' },
  ]);
});

test('normalising a stored list: factory rules when absent, empty stays empty', () => {
  const absent = normalizeGiftRules(undefined);
  assert.deepEqual(absent, { rules: DEFAULT_GIFT_RULES.map((r) => ({ ...r, names: [...r.names] })), issues: [] });
  absent.rules[0].names.push('mexido');
  assert.deepEqual(DEFAULT_GIFT_RULES[0].names, ['rosa branca', 'rose white']);
  assert.deepEqual(normalizeGiftRules(null).rules.map((r) => r.id), ['rose-white', 'rose']);
  assert.deepEqual(normalizeGiftRules([]), { rules: [], issues: [] });
  const bad = normalizeGiftRules('rosa');
  assert.deepEqual([bad.rules, bad.issues.length, bad.issues[0].field], [[], 1, 'rules']);
  assert.deepEqual(normalizeGiftRules(DEFAULT_GIFT_RULES).issues, []);
});

test('received values are described as the messages need them', () => {
  const circular = {};
  circular.self = circular;
  const cases = [[undefined, 'undefined'], ['a"b', '"a\\"b"'], [1.5, '1.5'], [[1, 'x'], '[1,"x"]'], [null, 'null'],
    [NaN, 'NaN'], [circular, '[object Object]'], [10n, '10']];
  for (const [value, text] of cases) assert.equal(describeValue(value), text);
});
