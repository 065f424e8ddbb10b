import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyCreditsChrome, creditsHintHtml, creditsModeNote } from '../../web/js/creditsChrome.mjs';

// Just enough of a document for the chrome: elements by id and by class, with writes counted.
function stageDocument(ids) {
  let writes = 0;
  const element = (classes = []) => {
    const el = { classes: new Set(classes), text: '' };
    return Object.defineProperties(el, {
      hidden: { get: () => el.h ?? false, set: (v) => { writes += 1; el.h = v; } },
      textContent: { get: () => el.text, set: (v) => { writes += 1; el.text = v; } },
      classList: { value: {
        contains: (name) => el.classes.has(name),
        add: (name) => { writes += 1; el.classes.add(name); },
      } },
    });
  };
  const byId = Object.fromEntries(ids.map((id) => [id, element()]));
  const topbar = element(['topbar']);
  const controls = element(['test-controls']);
  return {
    byId, topbar, controls, writes: () => writes,
    getElementById: (id) => byId[id] ?? null,
    querySelector: (selector) => (selector === '.topbar' ? topbar : null),
    querySelectorAll: (selector) => (selector === '.test-controls' ? [controls] : []),
  };
}

test('the Pix chrome texts', () => {
  assert.equal(creditsHintHtml(), '1 real = 1 voto · mínimo R$ 5');
  assert.equal(creditsModeNote(), 'Cada real é um voto · Pix');
  assert.equal(creditsModeNote({ waiting: false }), 'Cada real é um voto · Pix');
  assert.equal(creditsModeNote({ waiting: true }), 'Aguardando o admin começar a sessão');
  for (const waiting of [true, false]) {
    assert.equal(creditsModeNote({ waiting, offline: true }), 'Sem conexão com o servidor · reconectando…');
  }
});

test('the Pix chrome hides the desktop controls, marks the top bar and writes only what changed', () => {
  const doc = stageDocument(['mode-pill', 'live-pill', 'open-panel', 'again', 'mode-note', 'hint']);
  applyCreditsChrome(doc, { waiting: true });
  for (const id of ['mode-pill', 'live-pill', 'open-panel', 'again']) assert.equal(doc.byId[id].hidden, true, id);
  assert.equal(doc.controls.hidden, true);
  assert.equal(doc.topbar.classList.contains('credits'), true);
  assert.equal(doc.byId['mode-note'].textContent, 'Aguardando o admin começar a sessão');
  assert.equal(doc.byId.hint.textContent, '1 real = 1 voto · mínimo R$ 5');

  const settled = doc.writes();
  applyCreditsChrome(doc, { waiting: true });
  assert.equal(doc.writes(), settled); // every frame: nothing to write
  applyCreditsChrome(doc, { waiting: false });
  assert.equal(doc.byId['mode-note'].textContent, 'Cada real é um voto · Pix');
  assert.equal(doc.writes(), settled + 1);

  // the Pix page itself has none of the desktop controls
  const bare = stageDocument(['mode-note', 'hint']);
  applyCreditsChrome(bare, {});
  assert.equal(bare.byId['mode-note'].textContent, 'Cada real é um voto · Pix');
});
