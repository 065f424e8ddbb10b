// The admin console's tables: sessions of the history and Pix payments. Everything a viewer typed (the
// name) goes in as text.
import { domNode, replaceChildren } from './domNode.mjs';
import { publicUrnaName } from './pixSides.mjs';
/** @import { AdminPayment, AdminSession } from '../../types/credits' */

const HISTORY_COLUMNS = 8;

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
 * Reais with their cents, as the console writes money: "R$ 1.234,50".
 * @param {unknown} cents
 */
export function formatReais(cents) {
  const value = Math.round(count(cents));
  const whole = String(Math.floor(Math.abs(value) / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  const rest = String(Math.abs(value) % 100).padStart(2, '0');
  return `${value < 0 ? '-' : ''}R$ ${whole},${rest}`;
}

/**
 * @param {unknown} n
 * @param {string} one
 * @param {string} many
 */
const counted = (n, one, many) => `${n} ${n === 1 ? one : many}`;

/**
 * A session's Pix that did not count as paid: late ones, refunds, and the refunds that failed.
 * @param {Partial<AdminSession>} session
 */
export function sessionRefundsLine(session) {
  const parts = [];
  const late = session.late && count(session.late.count) > 0 ? session.late : null;
  const refunded = session.refunded && count(session.refunded.count) > 0 ? session.refunded : null;
  if (late) parts.push(`${late.count} fora do prazo (${formatReais(late.amountCents)})`);
  if (refunded) parts.push(`${counted(refunded.count, 'devolvido', 'devolvidos')} (${formatReais(refunded.amountCents)})`);
  const failed = count(session.refundFailed);
  if (failed > 0) parts.push(`⚠ ${counted(failed, 'devolução falhou', 'devoluções falharam')}`);
  return { text: parts.length ? parts.join(' · ') : '—', failed: failed > 0 };
}

/**
 * Time on the air as a streamer says it: "45 s", "7 min 30 s", "1 h 5 min".
 * @param {unknown} ms
 */
export function formatRan(ms) {
  const seconds = Math.max(0, Math.round(count(ms) / 1000));
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return seconds % 60 ? `${minutes} min ${seconds % 60} s` : `${minutes} min`;
  return minutes % 60 ? `${Math.floor(minutes / 60)} h ${minutes % 60} min` : `${Math.floor(minutes / 60)} h`;
}

/**
 * A continued session ran in several parts; one run says nothing.
 * @param {unknown} runs
 */
export function runsNote(runs) {
  const n = count(runs);
  return n > 1 ? `em ${n} partes` : '';
}

/**
 * The simulated votes inside a score, so they are never read as money; empty when there are none.
 * @param {unknown} simulated the server's {count, votes}
 */
export function simulatedNote(simulated) {
  const votes = simulated && typeof simulated === 'object' ? count(/** @type {{ votes?: unknown }} */ (simulated).votes) : 0;
  return votes > 0 ? `inclui ${counted(votes, 'voto fake', 'votos fake')}` : '';
}

/**
 * @param {Partial<AdminSession>} session as the vote server sent it
 * @param {WhenOptions} [options]
 */
export function sessionHistoryLine(session, options) {
  /** @type {Partial<AdminSession['score']>} */
  const score = session && session.score ? session.score : {};
  const live = session.status === 'open' && Number(session.remainingMs) > 0;
  // A server without the session's totals gives only its last run.
  const opened = session.openedAt ?? session.startedAt;
  return {
    when: formatWhen(opened, options),
    duration: formatRan(Number.isFinite(session.ranMs) ? session.ranMs : session.durationMs),
    runs: runsNote(session.runs),
    simulated: simulatedNote(session.simulated),
    left: String(count(score.left)),
    right: String(count(score.right)),
    nulo: String(count(score.nulo)),
    reais: wholeReais(session.amountCents),
    status: live ? 'No ar' : 'Encerrada',
    refunds: sessionRefundsLine(session),
  };
}

// "inclui" may go on a line of its own so the column stays narrow; the count and its words stay together.
/** @param {string} text */
function fakeNote(text) {
  const space = text.indexOf(' ');
  return domNode('span', { class: 'note fake' }, text.slice(0, space + 1),
    domNode('span', { class: 'keep' }, text.slice(space + 1)));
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
    domNode('td', { class: 'ran' }, line.duration,
      line.runs ? domNode('span', { class: 'note', title: `Sessão continuada: ficou no ar ${line.runs}` }, line.runs) : null),
    domNode('td', { class: 'urna-left' }, line.left),
    domNode('td', { class: 'urna-right' }, line.right),
    domNode('td', { class: 'urna-nulo' }, line.nulo),
    domNode('td', { class: 'reais' }, line.reais, line.simulated ? fakeNote(line.simulated) : null),
    domNode('td', { class: line.refunds.failed ? 'refunds alert' : 'refunds' }, line.refunds.text),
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

const STATUS_WORDS = /** @type {Record<string, string>} */ ({
  pending: 'Aguardando', confirmed: 'Pago', simulated: 'Simulado · sem dinheiro', cancelled: 'Cancelado',
  late: 'Pix fora do prazo', refunded: 'Devolvido',
});

/**
 * A payment's state in the console's words: the status, a line about its money coming back or its late
 * arrival, and whether its refund can be tried again.
 * @param {Partial<AdminPayment>} payment as the vote server sent it
 * @param {WhenOptions} [options]
 * @returns {{ label: string, detail: string, retry: boolean }}
 */
export function paymentStatusLine(payment, options) {
  const status = String(payment.status ?? '');
  const label = STATUS_WORDS[status] ?? 'Situação desconhecida';
  const refunded = count(payment.refundedCents);
  const amount = count(payment.amountCents);
  if (status === 'late') {
    const refund = payment.refund && typeof payment.refund === 'object' ? payment.refund : null;
    const arrived = formatWhen(payment.confirmedAt, options);
    const when = arrived ? ` · pago em ${arrived}` : '';
    if (refund?.status === 'done') return { label, detail: `Devolvido${when}`, retry: false };
    if (refund?.status === 'failed') {
      const reason = typeof refund.error === 'string' && refund.error !== '' ? refund.error : 'sem motivo informado';
      return { label, detail: `Devolução falhou: ${reason}${when}`, retry: true };
    }
    return { label, detail: `Devolução pendente${when}`, retry: false };
  }
  if (status === 'refunded' && refunded > 0 && refunded < amount) {
    return { label: `Devolvido em parte: ${formatReais(refunded)} de ${formatReais(amount)}`, detail: '', retry: false };
  }
  if (status === 'confirmed' && refunded > 0) {
    return { label, detail: `${formatReais(refunded)} devolvidos depois da sessão`, retry: false };
  }
  return { label, detail: '', retry: false };
}

/**
 * @param {Partial<AdminPayment>} payment
 * @param {WhenOptions | undefined} options
 * @param {((id: string, button: HTMLButtonElement) => void) | undefined} onRefund
 */
function statusCell(payment, options, onRefund) {
  const line = paymentStatusLine(payment, options);
  const id = String(payment.id ?? '');
  return domNode('td', { class: 'status' },
    domNode('span', { class: 'status-label' }, line.label),
    line.detail ? domNode('span', { class: line.retry ? 'status-detail alert' : 'status-detail' }, line.detail) : null,
    line.retry && onRefund
      ? domNode('button', {
        type: 'button',
        class: 'retry-refund',
        dataset: { id },
        onClick: (/** @type {MouseEvent} */ event) => onRefund(id, /** @type {HTMLButtonElement} */ (event.currentTarget)),
      }, 'Tentar devolver de novo')
      : null);
}

/**
 * @param {HTMLElement | null} tbody
 * @param {unknown} payments the payments as the vote server sent them
 * @param {WhenOptions} [options]
 * @param {(id: string, button: HTMLButtonElement) => void} [onRefund] a failed refund's "try again"
 */
export function paintPayments(tbody, payments, options, onRefund) {
  if (!tbody) return;
  /** @type {Partial<AdminPayment>[]} */
  const list = Array.isArray(payments) ? payments : [];
  replaceChildren(tbody, list.map((payment) => domNode('tr', { class: payment.status === 'late' ? 'late' : '' },
    domNode('td', null, formatWhen(payment.createdAt, options)),
    domNode('td', null, String(payment.voterName ?? '')),
    urnaCell(payment.urna),
    domNode('td', null, wholeReais(payment.amountCents)),
    domNode('td', null, String(payment.votes ?? '')),
    statusCell(payment, options, onRefund))));
}
