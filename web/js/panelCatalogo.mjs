// Catalogue view: search the stored gift catalogue, refresh it from the live, hand a gift to the rule editor.
import { normalizeCatalog, searchGifts, catalogFreshness } from './giftCatalog.mjs';
import { domNode, replaceChildren } from './domNode.mjs';
import { redrawKeepingFocus } from './panelControls.mjs';
/** @import { CatalogGift, Config } from '../../types/config' */
/** @import { UncheckedLine } from '../../types/live' */
/** @import { ConfigStore } from './configStore.mjs' */
/** @import { LiveSession } from './liveSession.mjs' */
/** @import { PanelShell } from './panelShell.mjs' */

export const MAX_RESULTS = 30;
const UNAVAILABLE = 'catalogo-indisponivel';
const TAB = 'presentes';

/** @param {number | null} collectedAt */
export const collectionDate = (collectedAt) =>
  (collectedAt ? new Date(collectedAt).toLocaleString('pt-BR') : 'data desconhecida');

// The status sentence of the view, first matching situation wins.
/**
 * @param {{ loading: boolean, error: string, catalog: Config['catalog'], query: string, found: number,
 *   stale: boolean }} view
 */
export function catalogStatusText({ loading, error, catalog, query, found, stale }) {
  const staleNote = stale ? ' · desatualizado, atualize quando puder' : '';
  if (loading) return 'Carregando catálogo…';
  if (error) return `${error} · o teste local continua funcionando`;
  if (!catalog.gifts.length) {
    return 'Catálogo ainda não coletado: conecte a live e toque em Atualizar catálogo, ou informe o nome na regra.';
  }
  if (!query) return `${catalog.gifts.length} presentes guardados · coletado em ${collectionDate(catalog.collectedAt)}${staleNote}`;
  if (!found) return `Nada encontrado para "${query}" · tente o nome em inglês ou o giftId${staleNote}`;
  return `${found} resultado(s) para "${query}" · catálogo de ${collectionDate(catalog.collectedAt)}${staleNote}`;
}

/**
 * @param {object} deps
 * @param {ConfigStore} deps.store
 * @param {PanelShell} deps.shell
 * @param {LiveSession | null} [deps.live] the panel's live session; none in the browser demonstration
 * @param {(gift: CatalogGift) => void} [deps.onSelect] hands the chosen gift to the rule editor
 * @param {() => number} [deps.clock]
 * @param {Document} [deps.root]
 */
export function mountCatalogo({ store, shell, live = null, onSelect = () => {}, clock = Date.now, root = document }) {
  /**
   * The panel page holds every element this tab asks for.
   * @template {HTMLElement} [T=HTMLElement]
   * @param {string} id
   * @returns {T}
   */
  const byId = (id) => /** @type {T} */ (root.getElementById(id));
  /** @type {HTMLInputElement} */
  const queryInput = byId('catalog-query');
  /** @type {HTMLButtonElement} */
  const update = byId('catalog-update');
  const status = byId('catalog-status');
  const results = byId('catalog-results');
  let query = '';
  let loading = false;

  // Only while the session is still in that error: a later state or a delivered request ends it.
  const catalogError = () => {
    const current = live ? live.status() : null;
    return current && current.state === 'error' && current.code === UNAVAILABLE ? current.message : '';
  };

  /** @param {CatalogGift} gift */
  const row = (gift) => domNode('li', { class: 'catalog-row', dataset: { key: gift.giftId } },
    gift.imageUrl
      ? domNode('img', {
        src: gift.imageUrl, alt: '', loading: 'lazy', width: 30, height: 30,
        // Remote pictures may be refused by the page policy: hide the broken frame, keep the row.
        onerror: (/** @type {Event} */ event) => { /** @type {HTMLElement} */ (event.target).hidden = true; },
      })
      : null,
    domNode('span', { class: 'catalog-name' }, gift.name),
    domNode('span', { class: 'catalog-id' }, `giftId ${gift.giftId}`),
    domNode('span', { class: 'catalog-diamonds' },
      gift.diamonds === null || gift.diamonds === undefined ? 'valor não informado' : `${gift.diamonds} 💎`),
    domNode('button', {
      type: 'button',
      dataset: { action: 'use' },
      'aria-label': `Usar este presente: ${gift.name} (giftId ${gift.giftId})`,
      onclick: () => select(gift),
    }, 'Usar este presente'));

  function render() {
    const catalog = store.get().catalog;
    const freshness = catalogFreshness(catalog, clock());
    const text = query.trim();
    const found = searchGifts(catalog.gifts, text, { limit: MAX_RESULTS });
    const error = catalogError();
    status.textContent = catalogStatusText({
      loading, error, catalog, query: text, found: found.length, stale: freshness.stale,
    });
    status.classList.toggle('error', Boolean(error));
    redrawKeepingFocus(results, () => replaceChildren(results, ...found.map(row)), queryInput);
  }

  /** @param {Partial<UncheckedLine<'catalog'>> | null | undefined} event */
  const applyCollected = async (event) => {
    loading = false;
    const current = store.get();
    const collectedAt = /** @type {number | null} the save normalises it */ (event?.collectedAt ?? null);
    const merged = normalizeCatalog(event?.gifts, { collectedAt, current: current.catalog.gifts });
    const result = await store.save({ ...store.get(), catalog: { collectedAt: merged.collectedAt, gifts: merged.gifts } });
    shell.showIssues([...merged.issues, ...result.issues]);
    shell.setStatus(result.ok ? `catálogo com ${merged.gifts.length} presentes` : result.error,
      { error: !result.ok, tab: TAB });
    render();
    return result;
  };

  const refresh = async () => {
    loading = true;
    render();
    const sent = await /** @type {LiveSession} only wired with a session */ (live).requestCatalog();
    if (!sent || !sent.ok) loading = false;
    render();
    return sent;
  };

  /** @param {CatalogGift} gift */
  function select(gift) {
    onSelect(gift);
    queryInput.value = gift.name;
    query = gift.name;
    shell.setStatus(`presente escolhido: ${gift.name} (giftId ${gift.giftId})`, { tab: TAB });
    render();
  }

  if (live) {
    live.onCatalog((event) => { applyCollected(event); });
    live.onStatus(() => render());
  } else {
    update.disabled = true;
    byId('catalog-unavailable').hidden = false;
  }
  queryInput.addEventListener('input', () => { query = queryInput.value; render(); });
  update.addEventListener('click', () => { if (live) refresh(); });
  render();
  return { render, select, applyCollected, refresh };
}
