import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  URNA_SIDES, imageExtension, validateImageFile, applyUrnaIdentity, identityPreview,
} from '../../web/js/urnaIdentity.mjs';
import { URNA_SIDES as RULE_SIDES } from '../../web/js/giftRules.mjs';
import { createRound, startRound } from '../../web/js/round.mjs';

test('image extensions', () => {
  const cases = [['foto.PNG', 'png'], [' a.tar.gz ', 'gz'], ['semponto', ''], ['fim.', ''], [undefined, ''], ['x.jp-g', '']];
  for (const [name, ext] of cases) assert.equal(imageExtension(name), ext, String(name));
});

test('an image is checked before import: extension, format, size and limit', () => {
  const cases = [
    [{ name: 'time-do-norte.png', size: 90000 }, 'png'],
    [{ name: 'FOTO.JPG', size: 1 }, 'jpg'],
    [{ name: 'x.webp', size: 8388608 }, 'webp'],
    [{ name: 'x.gif', size: 10 }, 'formato esperado png, jpg, jpeg, webp; recebido ".gif"'],
    // the panel's picker offers any image: every format the message does not name is refused, in any case
    ...['svg', 'SVG', 'avif', 'bmp', 'heic', 'tiff'].map((ext) => [
      { name: `escudo.${ext}`, size: 10 }, `formato esperado png, jpg, jpeg, webp; recebido ".${ext.toLowerCase()}"`,
    ]),
    [{ name: 'semextensao', size: 10 }, 'imagem esperada com extensão; recebido "semextensao"'],
    [{ size: 10 }, 'imagem esperada com extensão; recebido null'],
    [{ name: 'x.png', size: 0 }, 'tamanho esperado maior que zero; recebido 0'],
    [{ name: 'x.png', size: -3 }, 'tamanho esperado maior que zero; recebido -3'],
    [{ name: 'x.png', size: 'muito' }, 'tamanho esperado maior que zero; recebido "muito"'],
    [{ name: 'x.png', size: 8388609 }, 'imagem de até 8 MB; recebido 8 MB'],
    [{ name: 'x.jpeg', size: 30 * 1048576 }, 'imagem de até 8 MB; recebido 30 MB'],
  ];
  for (const [file, expected] of cases) {
    const result = validateImageFile(file);
    if (expected.includes(' ')) {
      assert.deepEqual(result, { ok: false, issues: [{ field: 'image', message: expected }] }, JSON.stringify(file));
    } else {
      assert.deepEqual(result, { ok: true, extension: expected, issues: [] }, JSON.stringify(file));
    }
  }
});

test('identities land only when forced or outside a running round', () => {
  assert.deepEqual(URNA_SIDES, ['left', 'right']);
  assert.equal(URNA_SIDES, RULE_SIDES, 'one list of stage sides');
  const round = createRound({ clock: () => 0 });
  const urns = { left: { label: 'Norte', color: '#010203', sequence: '45', imagePath: 'n.png' }, right: { label: '', sequence: '' } };
  applyUrnaIdentity(round, urns);
  assert.deepEqual([round.left.label, round.left.color, round.left.sequence, round.left.imagePath], ['Norte', '#010203', '45', 'n.png']);
  assert.deepEqual([round.right.label, round.right.sequence, round.right.imagePath, round.right.hue], ['Vermelho', '13', '', 'red']);
  startRound(round, {});
  const before = JSON.stringify(round);
  assert.equal(applyUrnaIdentity(round, { left: { label: 'Sul' } }), round);
  assert.equal(JSON.stringify(round), before);
  applyUrnaIdentity(round, { left: { label: 'Sul' } }, { force: true });
  assert.deepEqual([round.left.label, round.left.imagePath], ['Sul', '']);
  assert.equal(applyUrnaIdentity(round, undefined, { force: true }), round);
});

test('identity summary line', () => {
  assert.equal(identityPreview({ label: 'Norte', sequence: '45', color: '#010203' }), 'Norte · voto 45 · #010203');
  assert.equal(identityPreview({}), 'sem rótulo · voto -- · sem cor');
  assert.equal(identityPreview(null), 'sem rótulo · voto -- · sem cor');
});
