// The public line that announces a paid vote. The stage never shows a full name: only the start of the
// first word, and always as text.
import { publicUrnaName } from './pixSides.mjs';

// Characters that change how the text around them shows without showing themselves: C1 controls (U+0085),
// bidirectional marks and overrides, line and paragraph separators, zero-width spaces and joiners.
const HIDDEN_MARKS = /[\u0080-\u009F\u061C\u180E\u200B-\u200F\u2028-\u202E\u2060-\u2069\uFEFF]/gu;

/** @param {unknown} name */
export function censorVoterName(name) {
  let word = String(name ?? '').replace(HIDDEN_MARKS, '').trim().split(/\s+/)[0];
  if (word.startsWith('@')) word = word.slice(1);
  word = word.toLowerCase();
  const chars = [...word]; // characters, never half of an emoji
  // the vote server's own form (three characters and "**") passes as it is; anything longer is a typed name
  if (chars.length <= 5 && word.endsWith('**')) return word;
  if (word === '') return '***';
  return `${chars.slice(0, 3).join('')}**`;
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
