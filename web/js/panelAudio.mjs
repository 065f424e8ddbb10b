// Audio tab: global volume and mute of the stage, imported sounds with preview and removal.
import { validateSoundFile } from './giftSound.mjs';
import { MAX_IMPORTED_SOUNDS } from './configSchema.mjs';
import { domNode, replaceChildren } from './domNode.mjs';
import { storageIssue } from './panelGeral.mjs';
import { safeFileName, causeText, leftoverIssue } from './panelUrnas.mjs';
import {
  bindFilePicker, bindRangeValue, createEditTracker, readFileBytes, redrawKeepingFocus,
} from './panelControls.mjs';
/** @import { Config } from '../../types/config' */
/** @import { ShellIpc } from '../../types/shell' */
/** @import { ConfigStore } from './configStore.mjs' */
/** @import { PanelShell } from './panelShell.mjs' */
/** @import { AssetUrls } from './storage/assetUrls.mjs' */

/**
 * @param {string} fileName
 * @param {number} [now]
 */
export const storedSoundName = (fileName, now = Date.now()) =>
  `som-${Math.trunc(now).toString(36)}-${safeFileName(fileName).slice(-40)}`;

/** @param {number} value */
const clamp01 = (value) => Math.min(1, Math.max(0, value));

export const FULL_LIST = `no máximo ${MAX_IMPORTED_SOUNDS} sons importados; remova um antes de importar outro`;

/**
 * @param {object} deps
 * @param {ConfigStore} deps.store
 * @param {PanelShell} deps.shell
 * @param {AssetUrls} deps.assets
 * @param {Pick<ReturnType<typeof import('./audioEngine.mjs').createAudioEngine>, 'load' | 'playBuffer'>} deps.engine
 * @param {ShellIpc | null} [deps.ipc]
 * @param {() => number} [deps.clock]
 * @param {Document} [deps.root]
 */
export function mountAudio({ store, shell, assets, engine, ipc = null, clock = Date.now, root = document }) {
  /**
   * The panel page holds every element this tab asks for.
   * @template {HTMLElement} [T=HTMLElement]
   * @param {string} id
   * @returns {T}
   */
  const byId = (id) => /** @type {T} */ (root.getElementById(id));
  /** @type {HTMLInputElement} */
  const volume = byId('audio-volume');
  /** @type {HTMLInputElement} */
  const muted = byId('audio-muted');
  /** @type {HTMLInputElement} */
  const file = byId('audio-file');
  /** @type {HTMLButtonElement} */
  const importButton = byId('audio-import');
  const status = byId('audio-status');
  const list = byId('audio-list');

  /** @param {string} text */
  const say = (text) => { status.textContent = text; };
  const picker = bindFilePicker(file);
  const showVolume = bindRangeValue(volume, byId('audio-volume-value'));
  const tracker = createEditTracker();

  /** @param {readonly string[]} sounds */
  const drawList = (sounds) => {
    if (!sounds.length) {
      replaceChildren(list, domNode('li', { class: 'audio-row empty' }, 'Nenhum som importado ainda.'));
      return;
    }
    replaceChildren(list, ...sounds.map((name) => domNode('li', { class: 'audio-row', dataset: { key: name } },
      domNode('span', { class: 'audio-name' }, name),
      domNode('button', {
        type: 'button', dataset: { action: 'preview' }, 'aria-label': `Prévia do som ${name}`,
        onclick: () => { preview(name); },
      }, 'Prévia'),
      domNode('button', {
        type: 'button', dataset: { action: 'remove' }, 'aria-label': `Remover o som ${name}`,
        onclick: () => { remove(name); },
      }, 'Remover'))));
  };

  // A slider still held (moved, not yet released) keeps its place when a save from elsewhere arrives.
  /**
   * @param {Config} config
   * @param {{ force?: boolean }} [options]
   */
  const fill = (config, { force = false } = {}) => {
    tracker.set(volume, String(Math.round(config.audio.volume * 100)), { force });
    showVolume();
    muted.checked = config.audio.muted;
    redrawKeepingFocus(list, () => drawList(config.audio.sounds), file);
  };

  /** @param {Partial<Config['audio']>} changes */
  const persist = async (changes) => {
    const current = store.get();
    const result = await store.save({ ...current, audio: { ...current.audio, ...changes } });
    shell.showIssues(result.ok ? result.issues : [storageIssue(result.error)]);
    fill(store.get(), { force: true });
    return result;
  };

  const importSound = async () => {
    const chosen = file.files && file.files[0];
    try {
      if (!chosen) { say('escolha um arquivo mp3, wav ou ogg antes de importar'); return null; }
      const check = validateSoundFile({ name: chosen.name, size: chosen.size });
      if (!check.ok) { say(check.issues[0].message); return null; }
      // A full list would keep the new sound out after copying it: refused before anything is copied.
      if (store.get().audio.sounds.length >= MAX_IMPORTED_SOUNDS) { say(FULL_LIST); return null; }
      let stored = null;
      try {
        const bytes = await readFileBytes(chosen);
        stored = await assets.import(storedSoundName(chosen.name, clock()), bytes);
        const url = await assets.resolve(stored);
        if (!url) throw new Error('arquivo não encontrado');
        await engine.load(url);
        const result = await persist({ sounds: [...store.get().audio.sounds, stored] });
        if (!result.ok) throw new Error(result.error);
        if (!store.get().audio.sounds.includes(stored)) {
          // The list filled up meanwhile (another save): the sound was not kept, and its copy is of no use.
          assets.remove(stored).catch(() => {});
          say(`não foi possível importar: ${FULL_LIST} · a rodada segue com o som padrão`);
          return null;
        }
        say(`${stored} importado; já pode ser escolhido na regra`);
        return result;
      } catch (error) {
        // A copied file that cannot be used is not left behind unlisted.
        if (stored && !store.get().audio.sounds.includes(stored)) assets.remove(stored).catch(() => {});
        say(`não foi possível importar: ${causeText(error)} · a rodada segue com o som padrão`);
        return null;
      }
    } finally {
      picker.clear();
    }
  };

  /** @param {string} name */
  const preview = async (name) => {
    let url = null;
    try { url = await assets.resolve(name); } catch { url = null; }
    if (!url) { say(`não foi possível tocar ${name}: arquivo não encontrado (fallback: som padrão)`); return false; }
    try {
      await engine.playBuffer({ url, volume: store.get().audio.volume });
      say(`tocando ${name}`);
      return true;
    } catch (error) {
      say(`falha ao tocar ${name}: ${causeText(error)} · o som padrão continua valendo`);
      return false;
    }
  };

  // One save lets go of the sound in the list and in the rules together; only then is the file deleted, so
  // a failed save never leaves the configuration naming a file that is gone.
  /** @param {string} name */
  const remove = async (name) => {
    const current = store.get();
    const result = await store.save({
      ...current,
      audio: { ...current.audio, sounds: current.audio.sounds.filter((sound) => sound !== name) },
      rules: current.rules.map((rule) => (rule.sound === name ? { ...rule, sound: 'default' } : rule)),
    });
    shell.showIssues(result.ok ? result.issues : [storageIssue(result.error)]);
    fill(store.get(), { force: result.ok });
    if (!result.ok) {
      say(`não foi possível salvar: ${result.error}`);
      return result;
    }
    const done = `${name} removido; regras que usavam voltaram ao som padrão`;
    try {
      await assets.remove(name);
    } catch (error) {
      shell.showIssues([leftoverIssue('som', name, error), ...result.issues]);
      say(`${done} · o arquivo ficou no app data, sem uso`);
      return result;
    }
    say(done);
    return result;
  };

  if (!assets.available) {
    importButton.disabled = true;
    file.disabled = true;
    byId('audio-unavailable').hidden = false;
  }
  volume.addEventListener('change', () => { persist({ volume: clamp01(Number(volume.value) / 100) }); });
  muted.addEventListener('change', () => { persist({ muted: muted.checked }); });
  importButton.addEventListener('click', () => { importSound(); });

  fill(store.get(), { force: true });
  shell.registerRefresh((config) => fill(config));
  say(ipc
    ? 'arquivos importados ficam no app data, fora da pasta do programa'
    : 'a demonstração não guarda arquivos; volume e mudo funcionam normalmente');
  return { fill, importSound, preview, remove };
}
