// Catalogue view: search the stored gift catalogue, refresh it from the live, hand a gift to the rule editor.
import { normalizeCatalog, searchGifts, catalogFreshness } from './giftCatalog.mjs';
import { domNode, replaceChildren } from './domNode.mjs';
import { redrawKeepingFocus } from './panelControls.mjs';

export const MAX_RESULTS = 30;
const UNAVAILABLE = 'catalogo-indisponivel';
const TAB = 'presentes';

export const collectionDate = (collectedAt) =>
  (collectedAt ? new Date(collectedAt).toLocaleString('pt-BR') : 'data desconhecida');

// The status sentence of the view, first matching situation wins.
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

export function mountCatalogo({ store, shell, live = null, onSelect = () => {}, clock = Date.now, root = document }) {
  const byId = (id) => root.getElementById(id);
  const queryInput = byId('catalog-query');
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

  const row = (gift) => domNode('li', { class: 'catalog-row', dataset: { key: gift.giftId } },
    gift.imageUrl
      ? domNode('img', {
        src: gift.imageUrl, alt: '', loading: 'lazy', width: 30, height: 30,
        // Remote pictures may be refused by the page policy: hide the broken frame, keep the row.
        onerror: (event) => { event.target.hidden = true; },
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

  const applyCollected = async (event) => {
    loading = false;
    const current = store.get();
    const merged = normalizeCatalog(event?.gifts, { collectedAt: event?.collectedAt ?? null, current: current.catalog.gifts });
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
    const sent = await live.requestCatalog();
    if (!sent || !sent.ok) loading = false;
    render();
    return sent;
  };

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
