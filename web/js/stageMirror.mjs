// The stage as broadcasting software's browser source: what the stage window sends its mirrors, and how a
// mirror reads its address's options and paints the stage's pills and notices.
import { isBareName } from './storage/assetUrls.mjs';
/** @import { RoundSnapshot } from '../../types/round' */

/**
 * The parts of the stage around the round that the stage's own controller writes.
 * @typedef {object} StageChrome
 * @property {{ text: string, className: string }} mode
 * @property {string} note
 * @property {{ text: string, className: string, title: string }} live
 * @property {{ text: string, hidden: boolean }} notice
 * @property {string} waiting
 */

/**
 * The state a mirror paints: the round as the stage painted it, and everything around it.
 * @typedef {object} MirrorState
 * @property {RoundSnapshot} snap without its running milliseconds
 * @property {StageChrome} chrome
 * @property {{ muted: boolean, volume: number }} audio
 * @property {number | null} round when the round on screen started: a new one replays the same phases
 * @property {{ left: string | null, right: string | null }} [images] the boxes' imported images, as the stage
 *   loads them
 * @property {string | null} [files] the folder of the imported files, as the stage loads them: the rules'
 *   sounds are named in it
 */

const LOCAL_FILE_ORIGIN = 'zunivo-file://localhost/';

// The stage loads imported files from the shell's local-file scheme; the mirror asks its own server for them.
/** @param {unknown} url */
export function mirrorFileUrl(url) {
  if (typeof url !== 'string' || !url.startsWith(LOCAL_FILE_ORIGIN)) return null;
  return `/palco/arquivos/${url.slice(LOCAL_FILE_ORIGIN.length)}`;
}

// An imported sound the stage plays by name, from the folder the stage sent; null sends the mirror to its
// built-in chord, as a missing file does on the stage.
/**
 * @param {unknown} folder
 * @param {unknown} name
 */
export function mirrorAssetUrl(folder, name) {
  if (typeof folder !== 'string' || typeof name !== 'string' || name === '' || !isBareName(name)) return null;
  return mirrorFileUrl(`${folder.replace(/\/+$/, '')}/${encodeURIComponent(name)}`);
}

/**
 * @param {Document} doc
 * @returns {StageChrome}
 */
export function readChrome(doc) {
  const text = (/** @type {string} */ id) => doc.getElementById(id)?.textContent ?? '';
  const mode = doc.getElementById('mode-pill');
  const live = doc.getElementById('live-pill');
  const notice = doc.getElementById('config-notice');
  return {
    mode: { text: text('mode-pill'), className: mode?.className ?? '' },
    note: text('mode-note'),
    live: { text: text('live-pill'), className: live?.className ?? '', title: live?.title ?? '' },
    notice: { text: text('config-notice'), hidden: notice ? notice.hidden !== false : true },
    waiting: text('winner-waiting'),
  };
}

/**
 * @param {Partial<StageChrome> | null | undefined} chrome
 * @param {Document} [doc]
 */
export function paintChrome(chrome, doc = document) {
  if (!chrome) return;
  /**
   * @param {string} id
   * @param {unknown} text
   * @param {unknown} [className]
   */
  const write = (id, text, className) => {
    const el = doc.getElementById(id);
    if (!el) return el;
    const value = String(text ?? '');
    if (el.textContent !== value) el.textContent = value;
    if (typeof className === 'string' && el.className !== className) el.className = className;
    return el;
  };
  write('mode-pill', chrome.mode?.text, chrome.mode?.className);
  write('mode-note', chrome.note);
  const live = write('live-pill', chrome.live?.text, chrome.live?.className);
  if (live) live.title = String(chrome.live?.title ?? '');
  const notice = write('config-notice', chrome.notice?.text);
  if (notice) notice.hidden = chrome.notice?.hidden !== false;
  write('winner-waiting', chrome.waiting);
}

// `?fundo=transparente` leaves the background out; `?som=1` plays the tones (silent otherwise).
/** @param {string} search the address's query, as `location.search` */
export function mirrorOptions(search) {
  const params = new URLSearchParams(search);
  return {
    transparent: params.get('fundo') === 'transparente',
    sound: params.get('som') === '1',
  };
}

/**
 * The stage's side: while a mirror watches, each frame sends the state if it changed; otherwise nothing
 * is read or built.
 * @param {object} deps
 * @param {(state: string) => unknown} deps.send
 * @param {() => StageChrome} deps.chrome
 * @param {() => Omit<MirrorState, 'snap' | 'chrome'>} deps.extras
 */
export function createMirrorPublisher({ send, chrome, extras }) {
  let watching = false;
  let snapText = '';
  let sent = '';
  return {
    /** @param {boolean} on */
    setWatching(on) {
      watching = on;
      sent = '';
      if (!on) snapText = '';
    },
    watching: () => watching,
    // Called every frame with the snapshot it painted, or null when it painted nothing.
    /** @param {RoundSnapshot | null} snap */
    frame(snap) {
      if (!watching) return;
      if (snap) snapText = JSON.stringify({ ...snap, remainingMs: undefined });
      if (!snapText) return;
      const state = `{"snap":${snapText},"chrome":${JSON.stringify(chrome())},${JSON.stringify(extras()).slice(1)}`;
      if (state === sent) return;
      sent = state;
      send(state);
    },
  };
}
