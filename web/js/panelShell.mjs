// The panel's shared chrome: tab switching, the storage status, the issue list, the refreshers and the
// confirmation asked before an action that wipes settings.
import { domNode, replaceChildren } from './domNode.mjs';
/** @import { Config } from '../../types/config' */

/** @type {Record<string, number>} */
const NEXT_KEYS = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/**
 * An entry of the panel's issue list: an issue, tinted as a failure when `error`.
 * @typedef {{ field?: string, message?: string, error?: boolean }} ShownIssue
 */

/** @typedef {ReturnType<typeof createPanelShell>} PanelShell */

/** @param {{ root?: Document }} [options] */
export function createPanelShell({ root = document } = {}) {
  const tabs = [.../** @type {NodeListOf<HTMLElement>} */ (root.querySelectorAll('.tabs [data-tab]'))];
  const sections = [.../** @type {NodeListOf<HTMLElement>} */ (root.querySelectorAll('[data-panel]'))];
  const storage = root.getElementById('storage-status');
  const issues = root.getElementById('issues');
  const dialog = /** @type {HTMLDialogElement | null} */ (root.getElementById('confirm-dialog'));
  // the page holds the dialog's parts whenever it holds the dialog
  const part = (/** @type {string} */ id) => /** @type {HTMLElement} */ (root.getElementById(id));
  /** @type {((config: Config) => void)[]} */
  const refreshers = [];
  // Each tab keeps the last header message it set; the header shows the open tab's, or the base one.
  const messages = new Map();
  let base = { text: storage ? storage.textContent : '', error: false };
  let current = tabs.find((tab) => tab.getAttribute('aria-selected') === 'true')?.dataset.tab ?? tabs[0]?.dataset.tab;

  const paintStatus = () => {
    if (!storage) return;
    const shown = messages.get(current) ?? base;
    storage.textContent = shown.text;
    storage.classList.toggle('error', Boolean(shown.error));
  };

  /**
   * @param {string | undefined} name
   * @param {{ focus?: boolean }} [options]
   */
  const select = (name, { focus = false } = {}) => {
    current = name;
    for (const tab of tabs) {
      const selected = tab.dataset.tab === name;
      tab.setAttribute('aria-selected', String(selected));
      // Only the selected tab is in the Tab order; the arrow keys move between tabs.
      tab.tabIndex = selected ? 0 : -1;
      if (selected && focus) tab.focus();
    }
    for (const section of sections) section.hidden = section.dataset.panel !== name;
    paintStatus();
  };
  tabs.forEach((tab, index) => {
    tab.addEventListener('click', () => select(tab.dataset.tab));
    tab.addEventListener('keydown', (event) => {
      let target = null;
      if (event.key in NEXT_KEYS) target = tabs[(index + NEXT_KEYS[event.key] + tabs.length) % tabs.length];
      else if (event.key === 'Home') target = tabs[0];
      else if (event.key === 'End') target = tabs[tabs.length - 1];
      if (!target) return;
      event.preventDefault();
      select(target.dataset.tab, { focus: true });
    });
  });
  if (current) select(current);

  // Resolves true only when the operator confirms; Escape and "Cancelar" keep everything.
  /**
   * @param {{ title: string, text: string, action: string }} question
   * @returns {Promise<boolean>}
   */
  const confirm = ({ title, text, action }) => new Promise((resolve) => {
    if (!dialog || typeof dialog.showModal !== 'function') { resolve(false); return; }
    part('confirm-title').textContent = title;
    part('confirm-text').textContent = text;
    part('confirm-ok').textContent = action;
    dialog.returnValue = '';
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    dialog.showModal();
    part('confirm-cancel').focus();
  });

  return {
    select,
    // `tab` names the tab the message belongs to (none: every tab without a message of its own);
    // `error` tints the status as a failure (a refused save, a failed export).
    /**
     * @param {unknown} text
     * @param {{ error?: boolean, tab?: string | null }} [options]
     */
    setStatus: (text, { error = false, tab = null } = {}) => {
      const message = { text: String(text ?? ''), error: Boolean(error) };
      if (tab) messages.set(tab, message);
      else base = message;
      paintStatus();
    },
    /** @param {readonly ShownIssue[] | null | undefined} items */
    showIssues: (items) => {
      if (!issues) return;
      const list = Array.isArray(items) ? items : [];
      replaceChildren(issues, ...list.map((item) => domNode('li', { class: item?.error ? 'error' : null },
        domNode('span', { class: 'field' }, item?.field || 'config'), ' ', item?.message ?? '')));
    },
    confirm,
    /** @param {(config: Config) => void} refresher */
    registerRefresh: (refresher) => { refreshers.push(refresher); },
    /** @param {Config} config */
    refresh: (config) => { for (const refresher of refreshers) refresher(config); },
  };
}
