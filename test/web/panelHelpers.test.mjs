import test from 'node:test';
import assert from 'node:assert/strict';
import { storedImageName, previewLine } from '../../web/js/panelUrnas.mjs';
import { storedSoundName } from '../../web/js/panelAudio.mjs';
import { entryDetail, exportFileName, reconcileLine, entryTime } from '../../web/js/panelRegistro.mjs';
import { catalogStatusText } from '../../web/js/panelCatalogo.mjs';
import { ruleExtras } from '../../web/js/panelPresentes.mjs';

// The configuration accepts imported file names of these characters only (images up to 120, sounds up to 80).
const IMPORTED_NAME = /^[A-Za-z0-9_.-]+$/;

test('stored image and sound names are plain, stamped and cut from the end', () => {
  const now = 1_700_000_000_000;
  const stamp = now.toString(36);
  assert.equal(storedImageName('left', 'time-do-norte.png', now), `urna-left-${stamp}-time-do-norte.png`);
  assert.equal(storedSoundName('aplausos.mp3', now), `som-${stamp}-aplausos.mp3`);
  assert.equal(storedSoundName('palmas da torcida ção.mp3', now), `som-${stamp}-palmas-da-torcida---o.mp3`);
  // The shell refuses any name holding "..": a run of dots is kept as one.
  assert.equal(storedImageName('left', 'escudo..final...png', now), `urna-left-${stamp}-escudo.final.png`);
  assert.equal(storedSoundName('gol!!!..mp3', now), `som-${stamp}-gol---.mp3`);
  const long = `${'x'.repeat(100)}/../escudo do time 🎉.webp`;
  const image = storedImageName('right', long, now);
  const sound = storedSoundName(long, now);
  assert.equal(image.slice(`urna-right-${stamp}-`.length).length, 32);
  assert.equal(sound.slice(`som-${stamp}-`.length).length, 40);
  assert.ok(image.endsWith('.webp') && sound.endsWith('.webp'));
  for (const name of [image, sound]) {
    assert.match(name, IMPORTED_NAME);
    assert.ok(!name.includes('/') && !name.includes('..'));
  }
  assert.ok(image.length <= 120 && sound.length <= 80);
});

test('ballot-box preview line names label, number, colour and image', () => {
  assert.equal(previewLine({ label: 'Azul', sequence: '22', color: '#55b7ff', imagePath: '' }),
    'Azul · voto 22 · #55b7ff · sem imagem');
  assert.equal(previewLine({ label: 'Verde', sequence: '7', color: '#00ff00', imagePath: 'urna-left-x-a.png' }),
    'Verde · voto 7 · #00ff00 · imagem urna-left-x-a.png');
});

test('log detail lines show only what an entry says', () => {
  const cases = [
    [{ message: 'presente aceito', viewer: 'ana', units: 3, points: 3, urna: 'right', giftId: '5655', sessionId: 'live-1' },
      'presente aceito · @ana · 3 un. · +3 pts · urna direita · gift 5655 · sessão live-1'],
    [{ message: 'presente recusado', viewer: '@teste', units: 1, points: 0, urna: 'left' },
      'presente recusado · @@teste · 1 un. · urna esquerda'],
    [{ message: 'rodada iniciada', sessionId: '' }, 'rodada iniciada'],
    [{ message: '', viewer: 'bia' }, '@bia'],
  ];
  for (const [entry, detail] of cases) assert.equal(entryDetail(entry), detail);
});

test('export file name and row time use the local clock', () => {
  const at = new Date(2025, 2, 14, 21, 7, 5).getTime();
  assert.equal(exportFileName(at), 'registro-20250314-2107.txt');
  assert.equal(entryTime(at), '21:07:05');
  assert.equal(exportFileName(new Date(2026, 0, 2, 3, 4).getTime()), 'registro-20260102-0304.txt');
});

test('reconciliation line', () => {
  assert.equal(reconcileLine(null), 'Conferência do placar aparece quando a janela do jogo publica o registro.');
  assert.equal(reconcileLine({ points: 5, total: 5, matches: true, gifts: 2 }),
    'Conferência do placar: 5 pts no registro × 5 no placar · confere (2 presentes na rodada atual)');
  assert.equal(reconcileLine({ points: 8, total: 5, matches: false, gifts: 3 }),
    'Conferência do placar: 8 pts no registro × 5 no placar · divergência (3 presentes na rodada atual)');
});

test('catalogue status sentence, first matching situation wins', () => {
  const catalog = { collectedAt: null, gifts: [{ giftId: '5655', name: 'Rosa' }] };
  const base = { loading: false, error: '', catalog, query: '', found: 1, stale: true };
  assert.equal(catalogStatusText({ ...base, loading: true, error: 'x' }), 'Carregando catálogo…');
  assert.equal(catalogStatusText({ ...base, error: 'não foi possível pedir o catálogo: y' }),
    'não foi possível pedir o catálogo: y · o teste local continua funcionando');
  assert.equal(catalogStatusText({ ...base, catalog: { collectedAt: null, gifts: [] } }),
    'Catálogo ainda não coletado: conecte a live e toque em Atualizar catálogo, ou informe o nome na regra.');
  assert.equal(catalogStatusText(base),
    '1 presentes guardados · coletado em data desconhecida · desatualizado, atualize quando puder');
  assert.equal(catalogStatusText({ ...base, query: 'leão', found: 0, stale: false }),
    'Nada encontrado para "leão" · tente o nome em inglês ou o giftId');
  assert.match(catalogStatusText({ ...base, query: 'ros', found: 1, stale: false, catalog: { ...catalog, collectedAt: 1_700_000_000_000 } }),
    /^1 resultado\(s\) para "ros" · catálogo de \d{2}\/\d{2}\/2023/);
});

test('rule extras list combo, animation, effect, sound and the off marker', () => {
  assert.equal(ruleExtras({ comboMode: 'batch', animation: 'completa', effect: 'brilho', sound: 'default', enabled: true }),
    'lote · completa · brilho');
  assert.equal(ruleExtras({ comboMode: 'individual', animation: 'rapida', effect: 'fogos', sound: 'silent', enabled: false }),
    'individual · rapida · fogos · sem som · desligada');
  assert.equal(ruleExtras({ comboMode: 'batch', animation: 'sem-mao', effect: 'confete', sound: 'som-x-a.mp3', enabled: true }),
    'lote · sem-mao · confete · som-x-a.mp3');
});
