// The panel's shared chrome: tab switching, the storage status, the issue list and the refreshers.
import { domNode, replaceChildren } from './domNode.mjs';

export function createPanelShell({ root = document } = {}) {
  const tabs = [...root.querySelectorAll('.tabs [data-tab]')];
  const sections = [...root.querySelectorAll('[data-panel]')];
  const storage = root.getElementById('storage-status');
  const issues = root.getElementById('issues');
  const refreshers = [];

  const select = (name) => {
    for (const tab of tabs) tab.setAttribute('aria-selected', String(tab.dataset.tab === name));
    for (const section of sections) section.hidden = section.dataset.panel !== name;
  };
  for (const tab of tabs) tab.addEventListener('click', () => select(tab.dataset.tab));

  return {
    select,
    // `error` tints the status as a failure (a refused save, a failed export).
    setStatus: (text, { error = false } = {}) => {
      if (!storage) return;
      storage.textContent = text;
      storage.classList.toggle('error', Boolean(error));
    },
    showIssues: (items) => {
      if (!issues) return;
      const list = Array.isArray(items) ? items : [];
      replaceChildren(issues, ...list.map((item) => domNode('li', { class: item?.error ? 'error' : null },
        domNode('span', { class: 'field' }, item?.field || 'config'), ' ', item?.message ?? '')));
    },
    registerRefresh: (refresher) => { refreshers.push(refresher); },
    refresh: (config) => { for (const refresher of refreshers) refresher(config); },
  };
}
