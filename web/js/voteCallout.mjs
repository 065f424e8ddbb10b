// The public line that announces a paid vote. The stage never shows a full name: only the start of the
// first word, and always as text.
import { publicUrnaName } from './pixSides.mjs';

/** @param {unknown} name */
export function censorVoterName(name) {
  let word = String(name ?? '').trim().split(/\s+/)[0];
  if (word.startsWith('@')) word = word.slice(1);
  word = word.toLowerCase();
  if (word.endsWith('**')) return word;
  if (word === '') return '***';
  return `${word.slice(0, 3)}**`;
}

/** @param {{ viewer?: unknown, urna?: unknown }} [vote] */
export function paidVoteCallout({ viewer, urna } = {}) {
  const who = censorVoterName(viewer);
  return urna === 'nulo' ? `${who} votou nulo` : `${who} votou no ${publicUrnaName(urna)}`;
}

/**
 * @param {HTMLElement | null} el
 * @param {{ viewer?: unknown, urna?: string } | null} event a vote event of the vote server, or none to hide
 */
export function paintVoteCallout(el, event) {
  if (!el) return;
  if (!event) {
    el.hidden = true;
    el.textContent = '';
    el.className = 'vote-callout';
    return;
  }
  el.textContent = paidVoteCallout(event);
  el.className = `vote-callout ${event.urna}`;
  el.hidden = false;
}
