import { test } from 'node:test';
import assert from 'node:assert/strict';
import { configNoticeText, resolveUrnaImages, updateUrnaImages } from '../../web/js/stageSettings.mjs';

test('the notice about a loaded configuration', () => {
  const issue = { field: 'round.durationMs', message: 'duração fora do intervalo' };
  const cases = [
    [{ issues: [issue], recovered: true }, 'Configuração ilegível: recuperada dos padrões. duração fora do intervalo'],
    [{ issues: [], recovered: true }, 'Configuração ilegível: recuperada dos padrões. '],
    [{ issues: [issue, { message: 'outra' }], recovered: false }, 'Configuração ajustada: duração fora do intervalo'],
    [{ issues: [], recovered: false }, ''],
  ];
  for (const [result, text] of cases) assert.equal(configNoticeText(result), text);
});

test('box images resolve to URLs, and to none when missing or unresolvable', async () => {
  const assetUrls = {
    resolve: async (name) => {
      if (name === 'quebrada.png') throw new Error('asset_root falhou');
      return name === 'sumiu.png' ? null : `zunivo-file://localhost/a/${name}`;
    },
  };
  const cases = [
    [{ left: { imagePath: 'azul.png' }, right: { imagePath: '' } }, { left: 'zunivo-file://localhost/a/azul.png', right: null }],
    [{ left: { imagePath: 'quebrada.png' }, right: { imagePath: 'sumiu.png' } }, { left: null, right: null }],
    [undefined, { left: null, right: null }],
  ];
  for (const [urns, images] of cases) assert.deepEqual(await resolveUrnaImages(assetUrls, urns), images);
});

test('taking box images says whether one changed, so an unchanged announcement keeps the measured keys', async () => {
  const assetUrls = { resolve: async (name) => `zunivo-file://localhost/a/${name}` };
  const images = { left: null, right: null };
  const steps = [
    [undefined, false],
    [{ left: { imagePath: 'azul.png' } }, true],
    [{ left: { imagePath: 'azul.png' } }, false],
    [{ left: { imagePath: 'azul.png' }, right: { imagePath: 'rosa.png' } }, true],
    [{}, true],
  ];
  for (const [urns, changed] of steps) assert.equal(await updateUrnaImages(images, assetUrls, urns), changed);
  assert.deepEqual(images, { left: null, right: null });
});
