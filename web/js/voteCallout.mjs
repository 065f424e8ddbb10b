// The public line that announces a paid vote. The stage never shows a full name: only the start of the
// first word, and always as text.
import { publicUrnaName } from './pixSides.mjs';

export function censorVoterName(name) {
  let word = String(name ?? '').trim().split(/\s+/)[0];
  if (word.startsWith('@')) word = word.slice(1);
  word = word.toLowerCase();
  if (word.endsWith('**')) return word;
  if (word === '') return '***';
  return `${word.slice(0, 3)}**`;
}

export function paidVoteCallout({ viewer, urna } = {}) {
  const who = censorVoterName(viewer);
  return urna === 'nulo' ? `${who} votou nulo` : `${who} votou no ${publicUrnaName(urna)}`;
}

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
