// Ballot boxes tab: label, colour, typed number and emblem image of each side.
import { defaultConfig } from './configSchema.mjs';
import { validateImageFile } from './urnaIdentity.mjs';
import { storageIssue } from './panelGeral.mjs';
import { domNode } from './domNode.mjs';
import { bindFilePicker, createEditTracker, readFileBytes } from './panelControls.mjs';
/** @import { Config, Side, UrnIdentity } from '../../types/config' */
/** @import { ShellIpc } from '../../types/shell' */
/** @import { ConfigStore } from './configStore.mjs' */
/** @import { PanelShell } from './panelShell.mjs' */
/** @import { AssetUrls } from './storage/assetUrls.mjs' */

/** @type {readonly Side[]} */
const SIDES = ['left', 'right'];

export const RESTORE_URNS = Object.freeze({
  title: 'Restaurar a identidade de fábrica das urnas?',
  text: 'Rótulos, cores, sequências e imagens das duas urnas voltam a Azul 22 e Vermelho 13. '
    + 'Os arquivos de imagem continuam no app data.',
  action: 'Restaurar urnas',
});

// Says that a file left the configuration but not the disk: it stays in the app-data folder, unused.
/**
 * @param {'imagem' | 'som'} what
 * @param {string} name
 * @param {unknown} error
 */
export const leftoverIssue = (what, name, error) => ({
  field: what === 'imagem' ? 'image' : 'sound',
  message: `falha ao apagar ${what === 'imagem' ? 'a imagem' : 'o som'} ${name}: ${causeText(error)}; `
    + 'o arquivo ficou no app data, sem uso',
  error: true,
});

// A run of dots becomes one: the shell refuses any name holding "..", however harmless ("escudo..png").
/** @param {unknown} name */
export const safeFileName = (name) => String(name ?? '').replace(/[^A-Za-z0-9_.-]/g, '-').replace(/\.{2,}/g, '.');

// Stored names are always plain, unique and short enough for the configuration's file-name rule.
/**
 * @param {Side} side
 * @param {string} fileName
 * @param {number} [now]
 */
export const storedImageName = (side, fileName, now = Date.now()) =>
  `urna-${side}-${Math.trunc(now).toString(36)}-${safeFileName(fileName).slice(-32)}`;

/** @param {any} error anything thrown */
export const causeText = (error) =>
  typeof error === 'string' ? error : error?.message ? String(error.message) : String(error);

/** @param {UrnIdentity} side */
export const previewLine = (side) =>
  `${side.label} · voto ${side.sequence} · ${side.color}${side.imagePath ? ` · imagem ${side.imagePath}` : ' · sem imagem'}`;

/**
 * @typedef {object} UrnaFields
 * @property {HTMLInputElement} label
 * @property {HTMLInputElement} color
 * @property {HTMLInputElement} sequence
 * @property {HTMLInputElement} image
 * @property {HTMLButtonElement} remove
 * @property {HTMLElement} preview
 */

/**
 * @param {object} deps
 * @param {ConfigStore} deps.store
 * @param {PanelShell} deps.shell
 * @param {AssetUrls} deps.assets
 * @param {ShellIpc | null} [deps.ipc]
 * @param {() => number} [deps.clock]
 * @param {Document} [deps.root]
 */
export function mountUrnas({ store, shell, assets, ipc = null, clock = Date.now, root = document }) {
  /**
   * The panel page holds every element this tab asks for.
   * @template {HTMLElement} [T=HTMLElement]
   * @param {string} id
   * @returns {T}
   */
  const byId = (id) => /** @type {T} */ (root.getElementById(id));
  const status = byId('urnas-status');
  const fields = Object.fromEntries(SIDES.map((side) => /** @type {[Side, UrnaFields]} */ ([side, {
    label: byId(`urna-${side}-label`),
    color: byId(`urna-${side}-color`),
    sequence: byId(`urna-${side}-sequence`),
    image: byId(`urna-${side}-image`),
    remove: byId(`urna-${side}-image-remove`),
    preview: byId(`urna-${side}-preview`),
  }])));
  const pickers = Object.fromEntries(SIDES.map((side) => [side, bindFilePicker(fields[side].image)]));
  const tracker = createEditTracker();

  /** @param {string} text */
  const say = (text) => { status.textContent = text; };

  /**
   * @param {Side} side
   * @param {UrnIdentity} identity
   */
  const paintPreview = (side, identity) => {
    const line = fields[side].preview;
    line.textContent = previewLine(identity);
    // A thumbnail of the stored emblem, so the operator sees what the board will show.
    if (identity.imagePath && assets.available) {
      const wanted = identity.imagePath;
      Promise.resolve(assets.resolve(wanted)).then((url) => {
        if (!url || !line.textContent.endsWith(`imagem ${wanted}`)) return;
        line.querySelector('.urna-thumb')?.remove();
        const thumb = domNode('img', {
          class: 'urna-thumb', src: url, alt: '', onerror: (/** @type {Event} */ event) => { /** @type {HTMLElement} */ (event.target).hidden = true; },
        });
        line.prepend(thumb);
      }).catch(() => {});
    }
    // The side's colour marks its preview line; set through the style object (no inline style text).
    line.style.borderLeftWidth = '4px';
    line.style.borderLeftColor = /^#[0-9a-fA-F]{6}$/.test(identity.color) ? identity.color : '';
  };

  /** @returns {Config['urns']} */
  const draft = () => {
    const urns = store.get().urns;
    const edited = /** @type {Config['urns']} filled for both sides below */ ({});
    for (const side of SIDES) {
      edited[side] = {
        ...urns[side],
        label: fields[side].label.value,
        color: fields[side].color.value,
        sequence: fields[side].sequence.value,
      };
    }
    return edited;
  };

  // A refresh from a save elsewhere keeps the fields the operator is editing (and their preview).
  /**
   * @param {Config} config
   * @param {{ force?: boolean }} [options]
   */
  const fill = (config, { force = false } = {}) => {
    for (const side of SIDES) {
      const stored = config.urns[side];
      for (const key of /** @type {const} */ (['label', 'color', 'sequence'])) tracker.set(fields[side][key], stored[key], { force });
      paintPreview(side, { ...stored, ...draft()[side] });
    }
  };

  // Saves an identity; reports the normaliser's replacements or the storage failure. A failed write keeps
  // what the operator typed.
  /** @param {Config['urns']} urns */
  const saveUrns = async (urns) => {
    const result = await store.save({ ...store.get(), urns });
    shell.showIssues(result.ok ? result.issues : [storageIssue(result.error)]);
    fill(store.get(), { force: result.ok });
    return result;
  };

  const save = async (message = 'identidade salva; aplicada quando a próxima rodada começar') => {
    const result = await saveUrns(draft());
    if (!result.ok) say(`não foi possível salvar: ${result.error}`);
    else if (result.issues.length) say(`salvo com ajustes: ${result.issues[0].message}`);
    else say(message);
    return result;
  };

  /** @param {Side} side */
  const importImage = async (side) => {
    const input = fields[side].image;
    const file = input.files && input.files[0];
    if (!file) return;
    try {
      const check = validateImageFile({ name: file.name, size: file.size });
      if (!check.ok) { say(check.issues[0].message); return; }
      let stored;
      let url;
      try {
        const bytes = await readFileBytes(file);
        stored = await assets.import(storedImageName(side, file.name, clock()), bytes);
        url = await assets.resolve(stored);
      } catch (error) {
        say(`não foi possível importar: ${causeText(error)} · o placar segue sem imagem`);
        return;
      }
      const urns = draft();
      urns[side] = { ...urns[side], imagePath: stored };
      const result = await saveUrns(urns);
      say(result.ok
        ? `${stored} importado (${url ? 'pronto para exibir' : 'sem prévia'}) · aplicado na próxima rodada`
        : `não foi possível salvar: ${result.error}`);
    } finally {
      pickers[side].clear();
    }
  };

  // The configuration lets go of the image first; only then is the file deleted, so a failed save never
  // leaves the configuration naming a file that is gone.
  /** @param {Side} side */
  const removeImage = async (side) => {
    const name = store.get().urns[side].imagePath;
    const urns = draft();
    urns[side] = { ...urns[side], imagePath: '' };
    const result = await saveUrns(urns);
    if (!result.ok) {
      say(`não foi possível salvar: ${result.error}`);
      return result;
    }
    try {
      if (name) await assets.remove(name);
    } catch (error) {
      shell.showIssues([leftoverIssue('imagem', name, error), ...result.issues]);
      say(`imagem removida; o placar segue com rótulo e cor · o arquivo ${name} ficou no app data, sem uso`);
      return result;
    }
    say('imagem removida; o placar segue com rótulo e cor');
    return result;
  };

  const restore = async () => {
    if (!(await shell.confirm(RESTORE_URNS))) return null;
    const result = await saveUrns(defaultConfig().urns);
    say(result.ok ? 'padrões de fábrica restaurados (Azul 22 e Vermelho 13)' : `não foi possível salvar: ${result.error}`);
    return result;
  };

  for (const side of SIDES) {
    const f = fields[side];
    f.image.addEventListener('change', () => { importImage(side); });
    f.remove.addEventListener('click', () => { removeImage(side); });
    for (const input of [f.label, f.color, f.sequence]) {
      input.addEventListener('input', () => paintPreview(side, draft()[side]));
    }
  }
  if (!assets.available) {
    for (const side of SIDES) {
      fields[side].image.disabled = true;
      fields[side].remove.disabled = true;
    }
    byId('urnas-unavailable').hidden = false;
  }
  byId('urnas-save').addEventListener('click', () => { save(); });
  byId('urnas-restore').addEventListener('click', () => { restore(); });
  say(ipc
    ? 'o placar, a liderança e o resultado usam a identidade configurada'
    : 'na demonstração, imagem importada fica indisponível; rótulo, cor e sequência funcionam');

  fill(store.get(), { force: true });
  shell.registerRefresh((config) => fill(config));
  return { fill, save, draft, importImage, removeImage, restore };
}
