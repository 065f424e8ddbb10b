// Log tab: a mirror of the stage's event log, filtered, reconciled with the scoreboard and exported.
import { createLiveLog, selectEntries, sessionsOf, exportLog } from './liveLog.mjs';
import { createLogMirror } from './liveLogChannel.mjs';
import { domNode, replaceChildren } from './domNode.mjs';
import { causeText } from './panelUrnas.mjs';

export const MAX_RENDERED = 300;
const TAB = 'registro';
const SIDE_NAMES = { left: 'esquerda', right: 'direita' };
const pad = (value) => String(value).padStart(2, '0');

export const entryTime = (at) => {
  const date = new Date(at);
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
};

// The row's detail: message, then viewer, units, points, side, gift and session when they say something.
export function entryDetail(entry) {
  const present = (value) => value !== undefined && value !== null && value !== '' && value !== 0;
  const parts = [entry.message];
  if (present(entry.viewer)) parts.push(`@${entry.viewer}`);
  if (present(entry.units)) parts.push(`${entry.units} un.`);
  if (present(entry.points)) parts.push(`+${entry.points} pts`);
  if (present(entry.urna)) parts.push(`urna ${SIDE_NAMES[entry.urna] ?? entry.urna}`);
  if (present(entry.giftId)) parts.push(`gift ${entry.giftId}`);
  if (present(entry.sessionId)) parts.push(`sessão ${entry.sessionId}`);
  return parts.filter((part) => present(part)).join(' · ');
}

export function exportFileName(now = Date.now()) {
  const d = new Date(now);
  return `registro-${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}-${pad(d.getHours())}${pad(d.getMinutes())}.txt`;
}

export function reconcileLine(reconcile) {
  if (!reconcile) return 'Conferência do placar aparece quando a janela do jogo publica o registro.';
  return `Conferência do placar: ${reconcile.points} pts no registro × ${reconcile.total} no placar · `
    + `${reconcile.matches ? 'confere' : 'divergência'} (${reconcile.gifts} presentes na rodada atual)`;
}

// The stage merges its reconciliation into the snapshot, under `reconcile` or as loose members.
const reconciliationOf = (payload) => {
  if (!payload || typeof payload !== 'object') return null;
  if (payload.reconcile && typeof payload.reconcile === 'object') return payload.reconcile;
  if (typeof payload.total === 'number' && typeof payload.points === 'number') return payload;
  return null;
};

// A flood of entries (a busy live) must not rebuild the list once per entry: they are drawn together.
export const ENTRY_RENDER_DELAY_MS = 100;

// What the log's live region says about entries that just arrived: never the whole list again.
export function announceEntries(entries) {
  if (!entries.length) return '';
  const newest = entries[entries.length - 1];
  const what = `${String(newest.level).toUpperCase()} ${newest.test ? 'TESTE' : 'LIVE'}: ${entryDetail(newest)}`;
  return entries.length === 1 ? `novo registro · ${what}` : `${entries.length} novos registros · o mais recente, ${what}`;
}

export function mountRegistro({
  ipc = null, shell, clock = Date.now, root = document,
  schedule = (callback, ms) => { const id = setTimeout(callback, ms); return () => clearTimeout(id); },
}) {
  const byId = (id) => root.getElementById(id);
  const mode = byId('log-mode');
  const level = byId('log-level');
  const session = byId('log-session');
  const refreshButton = byId('log-refresh');
  const exportButton = byId('log-export');
  const reconcileLineEl = byId('log-reconcile');
  const list = byId('log-list');
  const announcer = byId('log-announce');
  const log = createLiveLog();
  let reconcile = null;
  // Entries already shown or announced: a redraw announces only those that came after.
  let announcedUpTo = null;

  const filters = () => ({ mode: mode.value, level: level.value, sessionId: session.value });
  let cancelPending = null;

  // Only entries appended by the stage are announced; a snapshot or a filter change redraws silently.
  const announceNew = (entries, shownNow) => {
    const last = announcedUpTo;
    announcedUpTo = entries[entries.length - 1] ?? null;
    if (!announcer || last === null) return;
    const from = entries.lastIndexOf(last);
    if (from < 0) return;
    const fresh = entries.slice(from + 1).filter((entry) => shownNow.includes(entry));
    if (fresh.length) announcer.textContent = announceEntries(fresh);
  };

  function render({ appended = false } = {}) {
    if (cancelPending) { cancelPending(); cancelPending = null; }
    const entries = log.entries();
    const previous = session.value;
    const sessions = sessionsOf(entries);
    replaceChildren(session, domNode('option', { value: 'all' }, 'todas as sessões'),
      ...sessions.map((id) => domNode('option', { value: id }, id)));
    session.value = sessions.includes(previous) ? previous : 'all';
    const selected = selectEntries(entries, filters()).slice(-MAX_RENDERED);
    if (appended) announceNew(entries, selected);
    else announcedUpTo = entries[entries.length - 1] ?? null;
    const shown = [...selected].reverse();
    replaceChildren(list, ...shown.map((entry) => domNode('li', { class: `log-row ${entry.level}` },
      domNode('span', { class: 'log-time' }, entryTime(entry.at)),
      domNode('span', { class: 'log-level' }, String(entry.level).toUpperCase()),
      domNode('span', { class: 'log-kind' }, entry.kind),
      domNode('span', { class: 'log-mode' }, entry.test ? 'TESTE' : 'LIVE'),
      domNode('span', { class: 'log-message' }, entryDetail(entry)))));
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
      const path = await ipc.invoke('export_save', { name: exportFileName(clock()), contents: text });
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
