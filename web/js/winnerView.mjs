// The end-of-round veil over the whole window.
import { winnerPresentation } from './resultPresentation.mjs';
import { setChars } from './stageText.mjs';
/** @import { RoundSnapshot } from '../../types/round' */

/**
 * @param {Element | null} el
 * @param {string} text
 */
function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

/**
 * @param {Element} el
 * @param {string} name
 * @param {boolean} on
 */
function toggleClass(el, name, on) {
  if (el.classList.contains(name) !== on) el.classList.toggle(name, on);
}

/**
 * @param {HTMLElement | null} again
 * @param {boolean} opening
 */
export function focusAgainOnOpen(again, opening) {
  if (opening && again) again.focus();
}

/**
 * @param {RoundSnapshot | null | undefined} snap
 * @param {Document} [doc]
 */
export function paintWinnerVeil(snap, doc = document) {
  const veil = doc.getElementById('winner-veil');
  if (!veil) return;
  if (!snap || snap.status !== 'finished') {
    toggleClass(veil, 'hidden', true);
    return;
  }
  const opening = veil.classList.contains('hidden');
  const view = winnerPresentation(snap);

  const portrait = /** @type {HTMLImageElement | null} */ (doc.getElementById('winner-portrait'));
  if (portrait) {
    if (view.portrait) {
      if (portrait.getAttribute('src') !== view.portrait.src) portrait.src = view.portrait.src;
      if (portrait.alt !== view.portrait.alt) portrait.alt = view.portrait.alt;
      if (portrait.hidden) portrait.hidden = false;
    } else {
      if (!portrait.hidden) portrait.hidden = true;
      if (portrait.hasAttribute('src')) portrait.removeAttribute('src');
      if (portrait.alt !== '') portrait.alt = '';
    }
  }
  toggleClass(veil, 'has-portrait', Boolean(view.portrait));

  setText(doc.getElementById('winner-title'), view.title);
  setText(doc.getElementById('winner-share'), view.share);
  // the final result stays exact: a long score gets smaller, never shortened
  const score = `${snap.left.points} × ${snap.right.points}`;
  setText(doc.getElementById('winner-score'), score);
  setChars(doc.getElementById('winner-score'), score);
  toggleClass(veil, 'hidden', false);
  focusAgainOnOpen(doc.getElementById('again'), opening);
}

// Why the next round has not started ("live não conectada", "início manual"): shown under the result,
// since the veil covers the stage exactly while a reason applies. Empty hides the line.
/**
 * @param {string} reason
 * @param {Document} [doc]
 */
export function paintWinnerWaiting(reason, doc = document) {
  setText(doc.getElementById('winner-waiting'), reason ? `Próxima rodada: ${reason}` : '');
}
