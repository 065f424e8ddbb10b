// Audio tab: global volume and mute of the stage, imported sounds with preview and removal.
import { validateSoundFile } from './giftSound.mjs';
import { domNode, replaceChildren } from './domNode.mjs';
import { storageIssue } from './panelGeral.mjs';
import { safeFileName, causeText } from './panelUrnas.mjs';

export const storedSoundName = (fileName, now = Date.now()) =>
  `som-${Math.trunc(now).toString(36)}-${safeFileName(fileName).slice(-40)}`;

const clamp01 = (value) => Math.min(1, Math.max(0, value));

export function mountAudio({ store, shell, assets, engine, ipc = null, clock = Date.now, root = document }) {
  const byId = (id) => root.getElementById(id);
  const volume = byId('audio-volume');
  const muted = byId('audio-muted');
  const file = byId('audio-file');
  const importButton = byId('audio-import');
  const status = byId('audio-status');
  const list = byId('audio-list');

  const say = (text) => { status.textContent = text; };

  const fill = (config) => {
    volume.value = String(Math.round(config.audio.volume * 100));
    muted.checked = config.audio.muted;
    const sounds = config.audio.sounds;
    if (!sounds.length) {
      replaceChildren(list, domNode('li', { class: 'audio-row empty' }, 'Nenhum som importado ainda.'));
      return;
    }
    replaceChildren(list, ...sounds.map((name) => domNode('li', { class: 'audio-row' },
      domNode('span', { class: 'audio-name' }, name),
      domNode('button', { type: 'button', onclick: () => { preview(name); } }, 'Prévia'),
      domNode('button', { type: 'button', onclick: () => { remove(name); } }, 'Remover'))));
  };

  const persist = async (changes) => {
    const current = store.get();
    const result = await store.save({ ...current, audio: { ...current.audio, ...changes } });
    shell.showIssues(result.ok ? result.issues : [storageIssue(result.error)]);
    fill(store.get());
    return result;
  };

  const importSound = async () => {
    const chosen = file.files && file.files[0];
    try {
      if (!chosen) { say('escolha um arquivo mp3, wav ou ogg antes de importar'); return null; }
      const check = validateSoundFile({ name: chosen.name, size: chosen.size });
      if (!check.ok) { say(check.issues[0].message); return null; }
      let stored = null;
      try {
        const bytes = new Uint8Array(await chosen.arrayBuffer());
        stored = await assets.import(storedSoundName(chosen.name, clock()), bytes);
        const url = await assets.resolve(stored);
        if (!url) throw new Error('arquivo não encontrado');
        await engine.load(url);
        const result = await persist({ sounds: [...store.get().audio.sounds, stored] });
        if (!result.ok) throw new Error(result.error);
        if (!store.get().audio.sounds.includes(stored)) {
          // The normaliser kept the list as it was (the 20-sound limit): the copy is of no use.
          assets.remove(stored).catch(() => {});
          say(`salvo com ajustes: ${result.issues[0]?.message ?? stored}`);
          return result;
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
      file.value = '';
    }
  };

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

  const remove = async (name) => {
    try {
      await assets.remove(name);
    } catch (error) {
      say(`falha ao remover ${name}: ${causeText(error)}`);
      return null;
    }
    const rules = store.get().rules.map((rule) => (rule.sound === name ? { ...rule, sound: 'default' } : rule));
    const first = await persist({ sounds: store.get().audio.sounds.filter((sound) => sound !== name) });
    const second = await store.save({ ...store.get(), rules });
    if (!first.ok || !second.ok) {
      // The file is gone but the document still names it; never announce that as done.
      const failed = first.ok ? second : first;
      shell.showIssues([storageIssue(failed.error)]);
      say(`não foi possível salvar: ${failed.error}`);
      return failed;
    }
    say(`${name} removido; regras que usavam voltaram ao som padrão`);
    return second;
  };

  if (!assets.available) {
    importButton.disabled = true;
    file.disabled = true;
    byId('audio-unavailable').hidden = false;
  }
  volume.addEventListener('change', () => { persist({ volume: clamp01(Number(volume.value) / 100) }); });
  muted.addEventListener('change', () => { persist({ muted: muted.checked }); });
  importButton.addEventListener('click', () => { importSound(); });

  fill(store.get());
  shell.registerRefresh(fill);
  say(ipc
    ? 'arquivos importados ficam no app data, fora da pasta do programa'
    : 'a demonstração não guarda arquivos; volume e mudo funcionam normalmente');
  return { fill, importSound, preview, remove };
}
