// Turns the stage's chrome into the Pix stage's: no mode or live pill, no panel button, no test
// controls and no new-round button; the note says what the public waits for. Runs every frame, so it
// writes only what differs.

const HIDDEN_IDS = ['mode-pill', 'live-pill', 'open-panel', 'again'];

export function creditsHintHtml() {
  return '1 real = 1 voto · mínimo R$ 5';
}

// Offline wins: the score on screen is the last one heard, and the public should know it may be behind.
export function creditsModeNote({ waiting = false, offline = false } = {}) {
  if (offline) return 'Sem conexão com o servidor · reconectando…';
  return waiting ? 'Aguardando o admin começar a sessão' : 'Cada real é um voto · Pix';
}

/**
 * @param {Element | null} el
 * @param {string} text
 */
function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

/** @param {HTMLElement | null} el */
function hide(el) {
  if (el && !el.hidden) el.hidden = true;
}

/**
 * @param {Document} doc
 * @param {{ waiting?: boolean, offline?: boolean }} [options]
 */
export function applyCreditsChrome(doc, { waiting = false, offline = false } = {}) {
  for (const id of HIDDEN_IDS) hide(doc.getElementById(id));
  for (const controls of doc.querySelectorAll('.test-controls')) hide(/** @type {HTMLElement} */ (controls));
  const topbar = doc.querySelector('.topbar');
  if (topbar && !topbar.classList.contains('credits')) topbar.classList.add('credits');
  setText(doc.getElementById('mode-note'), creditsModeNote({ waiting, offline }));
  // as text: the hint never carries markup
  setText(doc.getElementById('hint'), creditsHintHtml());
}
