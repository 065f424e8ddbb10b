// Log tab: a mirror of the stage's event log, filtered, reconciled with the scoreboard and exported.
import { createLiveLog, selectEntries, sessionsOf, exportLog } from './liveLog.mjs';
import { createLogMirror } from './liveLogChannel.mjs';
import { domNode, replaceChildren } from './domNode.mjs';
import { causeText } from './panelUrnas.mjs';
/** @import { LogEntry, LogFilters, ScoreReconciliation } from '../../types/log' */
/** @import { ShellIpc } from '../../types/shell' */
/** @import { PanelShell } from './panelShell.mjs' */

export const MAX_RENDERED = 300;
const TAB = 'registro';
/** @type {Record<string, string>} */
const SIDE_NAMES = { left: 'esquerda', right: 'direita' };
/** @param {number} value */
const pad = (value) => String(value).padStart(2, '0');

/** @param {number} at */
export const entryTime = (at) => {
  const date = new Date(at);
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
};

// The row's detail: message, then viewer, units, points, side, gift and session when they say something.
/** @param {LogEntry} entry */
export function entryDetail(entry) {
  /** @param {unknown} value */
  const present = (value) => value !== undefined && value !== null && value !== '' && value !== 0;
  const parts = [entry.message];
  if (present(entry.viewer)) parts.push(`@${entry.viewer}`);
  if (present(entry.units)) parts.push(`${entry.units} un.`);
  if (present(entry.points)) parts.push(`+${entry.points} pts`);
  if (present(entry.urna)) parts.push(`urna ${SIDE_NAMES[/** @type {string | number} */ (entry.urna)] ?? entry.urna}`);
  if (present(entry.giftId)) parts.push(`gift ${entry.giftId}`);
  if (present(entry.sessionId)) parts.push(`sessão ${entry.sessionId}`);
  return parts.filter((part) => present(part)).join(' · ');
}

/** @param {number} [now] */
export function exportFileName(now = Date.now()) {
  const d = new Date(now);
  return `registro-${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}-${pad(d.getHours())}${pad(d.getMinutes())}.txt`;
}

/** @param {ScoreReconciliation | null} reconcile */
export function reconcileLine(reconcile) {
  if (!reconcile) return 'Conferência do placar aparece quando a janela do jogo publica o registro.';
  return `Conferência do placar: ${reconcile.points} pts no registro × ${reconcile.total} no placar · `
    + `${reconcile.matches ? 'confere' : 'divergência'} (${reconcile.gifts} presentes na rodada atual)`;
}

// The stage merges its reconciliation into the snapshot, under `reconcile` or as loose members.
/**
 * @param {Record<string, unknown> | null | undefined} payload a snapshot's extra members as the stage sent them
 * @returns {ScoreReconciliation | null} the stage's, as it sent it
 */
const reconciliationOf = (payload) => {
  if (!payload || typeof payload !== 'object') return null;
  if (payload.reconcile && typeof payload.reconcile === 'object') return /** @type {ScoreReconciliation} */ (payload.reconcile);
  if (typeof payload.total === 'number' && typeof payload.points === 'number') return /** @type {ScoreReconciliation} */ (payload);
  return null;
};

// A flood of entries (a busy live) must not rebuild the list once per entry: they are drawn together.
export const ENTRY_RENDER_DELAY_MS = 100;

// What the log's live region says about entries that just arrived: never the whole list again.
/** @param {readonly LogEntry[]} entries */
export function announceEntries(entries) {
  if (!entries.length) return '';
  const newest = entries[entries.length - 1];
  const what = `${String(newest.level).toUpperCase()} ${newest.test ? 'TESTE' : 'LIVE'}: ${entryDetail(newest)}`;
  return entries.length === 1 ? `novo registro · ${what}` : `${entries.length} novos registros · o mais recente, ${what}`;
}

/**
 * @param {object} deps
 * @param {ShellIpc | null} [deps.ipc] none in the browser demonstration, which has no stage log to mirror
 * @param {PanelShell} deps.shell
 * @param {() => number} [deps.clock]
 * @param {Document} [deps.root]
 * @param {(callback: () => void, ms: number) => () => void} [deps.schedule]
 */
export function mountRegistro({
  ipc = null, shell, clock = Date.now, root = document,
  schedule = (callback, ms) => { const id = setTimeout(callback, ms); return () => clearTimeout(id); },
}) {
  /**
   * The panel page holds every element this tab asks for.
   * @template {HTMLElement} [T=HTMLElement]
   * @param {string} id
   * @returns {T}
   */
  const byId = (id) => /** @type {T} */ (root.getElementById(id));
  /** @type {HTMLSelectElement} */
  const mode = byId('log-mode');
  /** @type {HTMLSelectElement} */
  const level = byId('log-level');
  /** @type {HTMLSelectElement} */
  const session = byId('log-session');
  /** @type {HTMLButtonElement} */
  const refreshButton = byId('log-refresh');
  /** @type {HTMLButtonElement} */
  const exportButton = byId('log-export');
  const reconcileLineEl = byId('log-reconcile');
  const list = byId('log-list');
  const announcer = byId('log-announce');
  const log = createLiveLog();
  /** @type {ScoreReconciliation | null} */
  let reconcile = null;
  // Entries already shown or announced: a redraw announces only those that came after.
  /** @type {LogEntry | null} */
  let announcedUpTo = null;

  // the selects offer only the filters' own values
  const filters = () => /** @type {LogFilters} */ ({ mode: mode.value, level: level.value, sessionId: session.value });
  /** @type {(() => void) | null} */
  let cancelPending = null;

  // Only entries appended by the stage are announced; a snapshot or a filter change redraws silently.
  /**
   * @param {LogEntry[]} entries
   * @param {LogEntry[]} shownNow
   */
  const announceNew = (entries, shownNow) => {
    const last = announcedUpTo;
    announcedUpTo = entries[entries.length - 1] ?? null;
    if (!announcer || last === null) return;
    const from = entries.lastIndexOf(last);
    if (from < 0) return;
    const fresh = entries.slice(from + 1).filter((entry) => shownNow.includes(entry));
    if (fresh.length) announcer.textContent = announceEntries(fresh);
  };

  // Rows are kept and refilled, never rebuilt: rebuilding 300 rows on every pass of a busy live made
  // thousands of elements a second for the page's collector to free.
  /** @type {WeakMap<Element, LogEntry>} */
  const rowEntry = new WeakMap();
  const makeRow = () => domNode('li', { class: 'log-row' },
    domNode('span', { class: 'log-time' }), domNode('span', { class: 'log-level' }), domNode('span', { class: 'log-kind' }),
    domNode('span', { class: 'log-mode' }), domNode('span', { class: 'log-message' }));
  /**
   * @param {Element} row
   * @param {LogEntry} entry
   */
  const fillRow = (row, entry) => {
    row.className = `log-row ${entry.level}`;
    const [time, levelCell, kind, modeCell, message] = row.children;
    time.textContent = entryTime(entry.at);
    levelCell.textContent = String(entry.level).toUpperCase();
    kind.textContent = entry.kind;
    modeCell.textContent = entry.test ? 'TESTE' : 'LIVE';
    message.textContent = entryDetail(entry);
    rowEntry.set(row, entry);
  };
  /** @param {readonly LogEntry[]} shown newest first */
  const showRows = (shown) => {
    const rows = [...list.children];
    /** @type {Map<LogEntry, Element>} */
    const byEntry = new Map();
    for (const row of rows) {
      const entry = rowEntry.get(row);
      if (entry) byEntry.set(entry, row);
    }
    const wanted = new Set(shown);
    // rows whose entry left the view (the oldest, or filtered out) carry the new entries
    const spare = rows.filter((row) => !wanted.has(/** @type {LogEntry} */ (rowEntry.get(row)))).reverse();
    shown.forEach((entry, index) => {
      let row = byEntry.get(entry);
      if (!row) {
        row = spare.pop() ?? makeRow();
        fillRow(row, entry);
      }
      const at = list.children[index] ?? null;
      if (at !== row) list.insertBefore(row, at);
    });
    while (list.children.length > shown.length) /** @type {Element} */ (list.lastElementChild).remove();
  };
  /** @type {string | null} the sessions the select offers now */
  let sessionsShown = null;

  function render({ appended = false } = {}) {
    if (cancelPending) { cancelPending(); cancelPending = null; }
    const entries = log.entries();
    const previous = session.value;
    const sessions = sessionsOf(entries);
    const sessionsKey = sessions.join('\n');
    if (sessionsKey !== sessionsShown) {
      sessionsShown = sessionsKey;
      replaceChildren(session, domNode('option', { value: 'all' }, 'todas as sessões'),
        ...sessions.map((id) => domNode('option', { value: id }, id)));
    }
    session.value = sessions.includes(previous) ? previous : 'all';
    const selected = selectEntries(entries, filters()).slice(-MAX_RENDERED);
    if (appended) announceNew(entries, selected);
    else announcedUpTo = entries[entries.length - 1] ?? null;
    showRows([...selected].reverse());
    reconcileLineEl.textContent = reconcileLine(reconcile);
  }

  const mirror = ipc
    ? createLogMirror({
      log,
      emit: (event, payload) => ipc.emit(event, payload),
      listen: (event, callback) => ipc.listen(event, callback),
      onSnapshot: (payload) => {
        if (payload && payload.appended === true) {
          cancelPending ??= schedule(() => { cancelPending = null; render({ appended: true }); }, ENTRY_RENDER_DELAY_MS);
          return;
        }
        const found = reconciliationOf(payload);
        if (found) reconcile = found;
        render();
      },
    })
    : null;

  const exportNow = async () => {
    const current = filters();
    const text = exportLog(selectEntries(log.entries(), current), { now: clock(), ...current });
    try {
      const path = await /** @type {ShellIpc} only wired with a bridge */ (ipc).invoke('export_save', {
        name: exportFileName(clock()), contents: text,
      });
      shell.setStatus(`registro salvo em ${path}`, { tab: TAB });
      return path;
    } catch (error) {
      shell.setStatus(`falha ao exportar o registro: ${causeText(error)}`, { error: true, tab: TAB });
      return null;
    }
  };

  if (!ipc) {
    byId('log-unavailable').hidden = false;
    exportButton.disabled = true;
    refreshButton.disabled = true;
  }
  for (const select of [mode, level, session]) select.addEventListener('change', () => render());
  refreshButton.addEventListener('click', () => {
    if (!mirror) return;
    mirror.refresh();
    shell.setStatus('registro atualizado', { tab: TAB });
  });
  exportButton.addEventListener('click', () => { if (ipc) exportNow(); });
  render();
  return { render, mirror, exportNow, log };
}
