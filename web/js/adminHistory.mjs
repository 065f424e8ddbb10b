// The admin console's tables: sessions of the history and Pix payments. Everything a viewer typed (the
// name) goes in as text.
import { domNode, replaceChildren } from './domNode.mjs';
import { publicUrnaName } from './pixSides.mjs';
/** @import { AdminPayment, AdminSession } from '../../types/credits' */

const HISTORY_COLUMNS = 7;

/** @param {unknown} value */
const count = (value) => (Number.isFinite(value) ? value : 0);

/** @typedef {{ timeZone?: string }} WhenOptions */

// A date and time in the pt-BR form; `timeZone` is for tests, the page uses the viewer's own.
/**
 * @param {unknown} value ms since 1970, or a date text
 * @param {WhenOptions} [options]
 */
export function formatWhen(value, { timeZone } = {}) {
  if (value === undefined || value === null || value === '') return '';
  const date = new Date(/** @type {number | string} */ (value));
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleString('pt-BR', timeZone ? { timeZone } : undefined);
}

/** @param {unknown} cents */
export function wholeReais(cents) {
  return (count(cents) / 100).toFixed(0);
}

/**
 * @param {Partial<AdminSession>} session as the vote server sent it
 * @param {WhenOptions} [options]
 */
export function sessionHistoryLine(session, options) {
  /** @type {Partial<AdminSession['score']>} */
  const score = session && session.score ? session.score : {};
  const live = session.status === 'open' && Number(session.remainingMs) > 0;
  return {
    when: formatWhen(session.startedAt, options),
    duration: `${Math.round(count(session.durationMs) / 60000)} min`,
    left: String(count(score.left)),
    right: String(count(score.right)),
    nulo: String(count(score.nulo)),
    reais: wholeReais(session.amountCents),
    status: live ? 'No ar' : 'Encerrada',
  };
}

/**
 * @param {HTMLElement | null} tbody
 * @param {unknown} sessions the sessions as the vote server sent them
 * @param {string} selectedId
 * @param {((id: string) => void) | undefined} onPick
 * @param {WhenOptions} [options]
 */
export function paintSessionHistory(tbody, sessions, selectedId, onPick, options) {
  if (!tbody) return;
  /** @type {Partial<AdminSession>[]} */
  const list = Array.isArray(sessions) ? sessions : [];
  if (list.length === 0) {
    replaceChildren(tbody, domNode('tr', { class: 'empty' },
      domNode('td', { colSpan: HISTORY_COLUMNS }, 'Nenhuma sessão ainda.')));
    return;
  }
  replaceChildren(tbody, list.map((session) => {
    const id = String(session.id ?? '');
    const line = sessionHistoryLine(session, options);
    const pick = () => onPick?.(id);
    return domNode('tr', {
      class: id === selectedId ? 'on' : '',
      tabIndex: 0,
      dataset: { id },
      onClick: pick,
      onKeydown: (/** @type {KeyboardEvent} */ event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          pick();
        }
      },
    },
    domNode('td', null, line.when),
    domNode('td', null, line.duration),
    domNode('td', { class: 'urna-left' }, line.left),
    domNode('td', { class: 'urna-right' }, line.right),
    domNode('td', { class: 'urna-nulo' }, line.nulo),
    domNode('td', null, line.reais),
    domNode('td', null, line.status));
  }));
}

/** @param {unknown} side */
function urnaCell(side) {
  try {
    return domNode('td', { class: `urna-${side}` }, publicUrnaName(side));
  } catch {
    return domNode('td', null, String(side ?? ''));
  }
}

/**
 * @param {HTMLElement | null} tbody
 * @param {unknown} payments the payments as the vote server sent them
 * @param {WhenOptions} [options]
 */
export function paintPayments(tbody, payments, options) {
  if (!tbody) return;
  /** @type {Partial<AdminPayment>[]} */
  const list = Array.isArray(payments) ? payments : [];
  replaceChildren(tbody, list.map((payment) => domNode('tr', null,
    domNode('td', null, formatWhen(payment.createdAt, options)),
    domNode('td', null, String(payment.voterName ?? '')),
    urnaCell(payment.urna),
    domNode('td', null, wholeReais(payment.amountCents)),
    domNode('td', null, String(payment.votes ?? '')),
    domNode('td', null, String(payment.status ?? '')))));
}
