import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeCatalogGift,
  normalizeCatalog,
  searchGifts,
  catalogStatus,
  catalogFreshness,
  MAX_CATALOG_GIFTS,
  CATALOG_STALE_MS,
} from '../../web/js/giftCatalog.mjs';

const gift = (giftId, name, extra = {}) => ({ giftId, name, imageUrl: null, diamonds: null, ...extra });

test('raw entries: field fallbacks, cuts and refusals', () => {
  // [what, raw entry, expected gift or null]
  const cases = [
    ['snake-case fields', { gift_id: 5655, name: 'Rosa', diamond_count: 1 }, gift('5655', 'Rosa', { diamonds: 1 })],
    ['bad giftId falls back to gift_id', { giftId: 'abc', gift_id: 7, name: 'x' }, gift('7', 'x')],
    ['id trimmed', { id: ' 42 ', giftName: ' Leão ' }, gift('42', 'Leão')],
    ['empty giftId is absent', { giftId: '', id: '9', gift_name: 'y' }, gift('9', 'y')],
    ['21-digit id', { giftId: '1'.repeat(21), name: 'x' }, null],
    ['20-digit id', { giftId: '1'.repeat(20), name: 'x' }, gift('1'.repeat(20), 'x')],
    ['blank name', { giftId: 1, name: '   ' }, null],
    ['blank name falls back', { giftId: 1, name: '  ', giftName: 'Galáxia' }, gift('1', 'Galáxia')],
    ['name cut to 80', { giftId: 1, name: 'n'.repeat(90) }, gift('1', 'n'.repeat(80))],
    ['numeric name', { giftId: 1, name: 12 }, gift('1', '12')],
    ['no id', { name: 'Rosa' }, null],
    ['not an object', 'Rosa', null],
    ['ftp image', { giftId: 1, name: 'x', imageUrl: 'ftp://a/b.png' }, gift('1', 'x')],
    ['image in capitals', { giftId: 1, name: 'x', imageUrl: 'HTTPS://a/b.png' }, gift('1', 'x')],
    ['image from url_list', { giftId: 1, name: 'x', image: { url_list: [' https://a/b.png '] } }, gift('1', 'x', { imageUrl: 'https://a/b.png' })],
    ['image from urls after a bad direct one', { giftId: 1, name: 'x', image_url: 'nope', image: { urls: ['http://c'] } },
      gift('1', 'x', { imageUrl: 'http://c' })],
    ['image cut to 300', { giftId: 1, name: 'x', imageUrl: `https://${'a'.repeat(400)}` }, gift('1', 'x', { imageUrl: `https://${'a'.repeat(292)}` })],
    ['negative diamonds fall back', { giftId: 1, name: 'x', diamonds: -1, diamond_count: '12' }, gift('1', 'x', { diamonds: 12 })],
    ['diamonds with a blank', { giftId: 1, name: 'x', diamonds: '1 2' }, gift('1', 'x')],
    ['fractional diamonds', { giftId: 1, name: 'x', diamondCount: 1.5 }, gift('1', 'x')],
    ['zero diamonds', { giftId: 1, name: 'x', diamondCount: 0 }, gift('1', 'x', { diamonds: 0 })],
  ];
  for (const [what, raw, expected] of cases) assert.deepEqual(normalizeCatalogGift(raw), expected, what);
  assert.deepEqual(Object.keys(normalizeCatalogGift({ diamonds: 3, image_url: 'http://x', name: 'a', id: 1 })),
    ['giftId', 'name', 'imageUrl', 'diamonds']);
});

test('merging keeps the stored places and reports bad entries', () => {
  const previous = [gift('1', 'A'), gift('2', 'B')];
  const merged = normalizeCatalog([{ giftId: '2', name: "B'" }, { giftId: 3, name: 'C' }, { name: 'sem id' }, { giftId: 3, name: "C'" }],
    { collectedAt: 1700000000000, current: previous });
  assert.deepEqual(merged.gifts, [gift('1', 'A'), gift('2', "B'"), gift('3', "C'")]);
  assert.equal(merged.collectedAt, 1700000000000);
  assert.deepEqual(merged.issues, [{ field: 'catalog.gifts', message: 'presente do catálogo sem id ou nome; recebido {"name":"sem id"}' }]);
  assert.deepEqual(previous[1], gift('2', 'B'), 'the stored list is not changed');

  assert.deepEqual(normalizeCatalog(undefined), { gifts: [], collectedAt: null, issues: [] });
  assert.deepEqual(normalizeCatalog({ a: 1 }).issues, [{ field: 'catalog.gifts', message: 'catálogo esperado como lista; recebido {"a":1}' }]);
  assert.deepEqual(normalizeCatalog(null).issues, [{ field: 'catalog.gifts', message: 'catálogo esperado como lista; recebido null' }]);
});

test('the 500 limit: oversized collections and a full stored list', () => {
  const many = Array.from({ length: 600 }, (_, i) => ({ giftId: i + 1, name: `g${i + 1}` }));
  const cut = normalizeCatalog(many);
  assert.equal(MAX_CATALOG_GIFTS, 500);
  assert.equal(cut.gifts.length, 500);
  assert.equal(cut.gifts.at(-1).giftId, '500');
  assert.deepEqual(cut.issues, [{ field: 'catalog.gifts', message: 'catálogo guarda no máximo 500 presentes; 600 foram enviados' }]);

  const full = cut.gifts;
  const later = normalizeCatalog([{ giftId: 9999, name: 'novo' }, { giftId: 250, name: 'renomeado' }], { current: full });
  assert.equal(later.gifts.length, 500);
  assert.ok(!later.gifts.some((entry) => entry.giftId === '9999'));
  assert.equal(later.gifts[249].name, 'renomeado');
});

const CATALOG = [
  gift('5655', 'Rosa'),
  gift('7934', 'Rosa branca'),
  gift('5600', 'Leão'),
  gift('1', 'Galáxia da rosa'),
  gift('56', 'Universo'),
  gift('88', 'Écharpe'),
  gift('89', 'Zebra'),
  gift('90', 'abacaxi'),
];
const ids = (list) => list.map((entry) => entry.giftId);

test('search ranks id, id prefix, exact, prefix and inner name matches', () => {
  assert.deepEqual(ids(searchGifts(CATALOG, '#5655')), ['5655']);
  assert.deepEqual(ids(searchGifts(CATALOG, '56')), ['56', '5600', '5655']);
  assert.deepEqual(ids(searchGifts(CATALOG, ' ROSÁ ')), ['5655', '7934', '1']);
  assert.deepEqual(ids(searchGifts(CATALOG, 'nada')), []);
  // Empty query: catalogue order, up to the limit.
  assert.deepEqual(ids(searchGifts(CATALOG, '')), ids(CATALOG));
  assert.deepEqual(ids(searchGifts(CATALOG, undefined, { limit: 3 })), ['5655', '7934', '5600']);
  const forty = Array.from({ length: 40 }, (_, i) => gift(String(i + 100), `g${i}`));
  assert.equal(searchGifts(forty, '').length, 20);
  assert.equal(searchGifts(forty, 'g', { limit: 30 }).length, 30);
});

test('gifts of one rank are ordered by name in the locale order, ties keep catalogue order', () => {
  const list = [gift('1', 'zebra a'), gift('2', 'Écharpe a'), gift('3', 'abacaxi a'), gift('4', 'echarpe a'), gift('5', 'Abacaxi a')];
  const collator = new Intl.Collator();
  const expected = [...list].sort((a, b) => collator.compare(a.name, b.name)).map((entry) => entry.giftId);
  assert.deepEqual(ids(searchGifts(list, 'a')), expected);
  // Locale order puts accented and capitalised names beside their plain forms, unlike code-unit order.
  assert.ok(expected.indexOf('2') < expected.indexOf('1'));
  const twins = [gift('7', 'Mesmo'), gift('3', 'Mesmo'), gift('5', 'Mesmo')];
  assert.deepEqual(ids(searchGifts(twins, 'mesmo')), ['7', '3', '5']);
});

test('rule status against the catalogue', () => {
  const cases = [
    [null, 'sem-regra'],
    [{ giftId: '5655', names: [] }, 'no-catalogo'],
    [{ giftId: 5655, names: [] }, 'no-catalogo'],
    [{ giftId: '1234', names: [] }, 'fora-do-catalogo'],
    [{ giftId: null, names: ['rosa'] }, 'fora-do-catalogo'],
    [{ giftId: null, names: [] }, 'sem-identificacao'],
  ];
  for (const [rule, status] of cases) assert.equal(catalogStatus(CATALOG, rule), status, JSON.stringify(rule));
});

test('freshness: age, staleness at exactly seven days, future collections', () => {
  const at = 1700000000000;
  assert.equal(CATALOG_STALE_MS, 604800000);
  assert.deepEqual(catalogFreshness({ collectedAt: at }, at + CATALOG_STALE_MS), { collectedAt: at, ageMs: CATALOG_STALE_MS, stale: false });
  assert.equal(catalogFreshness({ collectedAt: at }, at + CATALOG_STALE_MS + 1).stale, true);
  assert.deepEqual(catalogFreshness({ collectedAt: at + 5000 }, at), { collectedAt: at + 5000, ageMs: 0, stale: false });
  for (const catalog of [null, undefined, { collectedAt: null }, { collectedAt: 0 }]) {
    assert.deepEqual(catalogFreshness(catalog, at), { collectedAt: null, ageMs: null, stale: true });
  }
  assert.equal(catalogFreshness({ collectedAt: Date.now() - 1000 }).stale, false);
});
