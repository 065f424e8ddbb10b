// The stage's mirror for broadcasting software: paints, with the stage's own painters, each state the stage
// window sends over the event stream, scaled to the source's size. It keeps no round and sends nothing back.
import { createStagePaint } from './stagePaint.mjs';
import { mountUrna } from './urnaView.mjs';
import { createEffectsView } from './effectsView.mjs';
import { createGiftSoundPlayer } from './giftSound.mjs';
import { urnaAudio, playConfirma, playDigit } from './urnaSound.mjs';
import { stageScale } from './stageGeometry.mjs';
import { mirrorAssetUrl, mirrorFileUrl, mirrorOptions, paintChrome } from './stageMirror.mjs';
/** @import { MirrorState } from './stageMirror.mjs' */

const EVENTS = '/palco/eventos';
const RETRY_MS = 1000;

const options = mirrorOptions(location.search);
const root = document.documentElement;
// The page is the stage window's own markup: what differs in a mirror hangs on these classes.
root.classList.add('mirror');
root.classList.toggle('transparent', options.transparent);
document.title = 'Zunivo — Palco';

const stage = /** @type {HTMLElement} */ (document.getElementById('stage'));
mountUrna(/** @type {HTMLElement} */ (document.getElementById('urna-left')));
mountUrna(/** @type {HTMLElement} */ (document.getElementById('urna-right')));

const audioSettings = { muted: false, volume: 1 };
/** @type {{ left: string | null, right: string | null }} */
const urnaImages = { left: null, right: null };
/** @type {string | null} */
let filesFolder = null;
const painter = createStagePaint({
  doc: document,
  effects: createEffectsView({ host: stage }),
  giftSounds: options.sound
    ? createGiftSoundPlayer({
      engine: urnaAudio,
      resolveAsset: async (name) => mirrorAssetUrl(filesFolder, name),
      playDefault: () => playConfirma(),
    })
    : null,
  digitTone: options.sound ? () => playDigit(urnaAudio) : () => {},
  audioSettings,
  urnaImages,
  onError: (error) => console.error('quadro do espelho falhou', error),
});

/** @type {MirrorState | null} */
let last = null;
/** @type {number | null} */
let lastRound = null;

/** @param {MirrorState} state */
function apply(state) {
  if (!state || !state.snap) return;
  if (state.round !== lastRound) {
    lastRound = state.round;
    painter.resetPhases();
  }
  if (state.audio) {
    audioSettings.muted = Boolean(state.audio.muted);
    audioSettings.volume = Number(state.audio.volume) || 0;
  }
  urnaImages.left = mirrorFileUrl(state.images?.left);
  urnaImages.right = mirrorFileUrl(state.images?.right);
  filesFolder = typeof state.files === 'string' ? state.files : null;
  last = state;
  painter.paint(state.snap);
  paintChrome(state.chrome, document);
}

// Fills the source keeping the stage's proportions; the browser draws the text at the final size.
function fit() {
  root.style.setProperty('--stage-scale', String(stageScale(root.clientWidth, window.innerHeight)));
  painter.setGeometryDirty(true);
  if (last) painter.paint(last.snap);
}

function connect() {
  const source = new EventSource(EVENTS);
  source.addEventListener('message', (event) => {
    try {
      apply(JSON.parse(event.data));
    } catch (error) {
      console.error('estado do palco ilegível', error);
    }
  });
  // The browser retries a dropped stream by itself; one it gave up on (the program was closed) is reopened.
  source.addEventListener('error', () => {
    if (source.readyState !== EventSource.CLOSED) return;
    setTimeout(connect, RETRY_MS);
  });
}

window.addEventListener('resize', fit);
fit();
if (options.sound) urnaAudio.open();
connect();
