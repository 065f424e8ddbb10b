// What the stage window sends its mirrors: nothing at all while none watches, each changed state once while
// one does; and how a mirror finds the stage's imported files.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createMirrorPublisher, mirrorAssetUrl, mirrorFileUrl, mirrorOptions } from '../../web/js/stageMirror.mjs';
import { createAssetUrls } from '../../web/js/storage/assetUrls.mjs';

const snap = (total, remainingMs = 1000) => ({ status: 'running', clock: '06:59', remainingMs, total });

function publisher() {
  const sent = [];
  const reads = { chrome: 0, extras: 0 };
  let notice = '';
  const mirror = createMirrorPublisher({
    send: (state) => sent.push(JSON.parse(state)),
    chrome: () => { reads.chrome += 1; return { notice: { text: notice, hidden: !notice } }; },
    extras: () => { reads.extras += 1; return { audio: { muted: false, volume: 1 }, round: 7 }; },
  });
  return { mirror, sent, reads, setNotice: (text) => { notice = text; } };
}

test('with no mirror watching, frames read and send nothing', () => {
  const { mirror, sent, reads } = publisher();
  for (let i = 0; i < 100; i++) mirror.frame(i % 2 ? null : snap(i));
  assert.deepEqual(sent, []);
  assert.deepEqual(reads, { chrome: 0, extras: 0 });
});

test('while a mirror watches, each change is sent once, the running milliseconds aside', () => {
  const { mirror, sent, setNotice } = publisher();
  mirror.setWatching(true);
  mirror.frame(null); // nothing painted yet since the mirror came: nothing to send
  assert.equal(sent.length, 0);
  mirror.frame(snap(1));
  mirror.frame(null);
  mirror.frame(snap(1, 990)); // a repaint of the same state
  setNotice('Configuração ajustada');
  mirror.frame(null); // the notice alone changed
  mirror.frame(null);
  mirror.frame(snap(2));
  assert.deepEqual(sent.map((s) => [s.snap.total, s.chrome.notice.text, s.round]), [
    [1, '', 7], [1, 'Configuração ajustada', 7], [2, 'Configuração ajustada', 7],
  ]);
  assert.equal('remainingMs' in sent[0].snap, false);

  // once nobody watches it stops; a new mirror gets the whole state again, even unchanged
  mirror.setWatching(false);
  mirror.frame(snap(3));
  assert.equal(sent.length, 3);
  mirror.setWatching(true);
  mirror.frame(snap(3));
  mirror.frame(null);
  assert.deepEqual(sent.slice(3).map((s) => s.snap.total), [3]);
});

test('the address options', () => {
  const cases = [
    ['', { transparent: false, sound: false }],
    ['?fundo=transparente', { transparent: true, sound: false }],
    ['?som=1', { transparent: false, sound: true }],
    ['?fundo=transparente&som=1', { transparent: true, sound: true }],
    ['?fundo=preto&som=sim', { transparent: false, sound: false }],
  ];
  for (const [search, expected] of cases) assert.deepEqual(mirrorOptions(search), expected, search);
});

test('a sound the stage plays by name comes to the mirror from the same file, or not at all', async () => {
  // the shell's own encoding of a local path
  const convertFileSrc = (path) => `zunivo-file://localhost${path.split('/').map(encodeURIComponent).join('/')}`;
  const root = '/home/ana/.local/share/zunivo/assets';
  const stage = createAssetUrls({ invoke: async () => root, convertFileSrc });
  const folder = convertFileSrc(root);
  for (const name of ['viva.wav', 'Ação #1 100%.mp3', 'a?b=c.ogg']) {
    const url = mirrorAssetUrl(folder, name);
    assert.equal(url, mirrorFileUrl(await stage.resolve(name)), name);
    assert.ok(url.startsWith('/palco/arquivos/home/ana/.local/share/zunivo/assets/'), url);
  }
  assert.equal(mirrorAssetUrl(`${folder}/`, 'viva.wav'), mirrorAssetUrl(folder, 'viva.wav'));
  // what the stage would not load either, and a folder not yet known
  for (const [given, name] of [[folder, '../exports/registro.txt'], [folder, 'a/b.wav'], [folder, '..'],
    [folder, ''], [folder, null], [null, 'viva.wav'], ['https://example.org/x', 'viva.wav']]) {
    assert.equal(mirrorAssetUrl(given, name), null, `${given} ${name}`);
  }
});
