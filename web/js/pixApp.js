// The public Pix stage: the desktop stage's Round, loop, effects and tones, driven by the vote server's
// events instead of gifts. Rounds are the server's; the page never simulates a vote.
import { shellIpc } from './storage/shellIpc.mjs';
import { chooseConfigStorage } from './storage/chooseConfigStorage.mjs';
import { createAssetUrls } from './storage/assetUrls.mjs';
import { createConfigStore } from './configStore.mjs';
import { createRound } from './round.mjs';
import { createEffectsView } from './effectsView.mjs';
import { createGiftSoundPlayer } from './giftSound.mjs';
import { urnaAudio, playConfirma } from './urnaSound.mjs';
import { createStageLoop } from './stageLoop.mjs';
import { applyCreditsEvent } from './creditsFeed.mjs';
import { applyCreditsChrome } from './creditsChrome.mjs';
import { paintVoteCallout } from './voteCallout.mjs';
import { wireVoteModal } from './voteModal.mjs';
import { mountVotoForm, loadVoteRound, noteCreditsEvent, noteEventsOpen } from './votoForm.mjs';
import { registerPwa } from './pwa.mjs';
import { requestJson, watchEvents } from './voteServer.mjs';
import { configNoticeText, updateUrnaImages } from './stageSettings.mjs';
/** @import { Config, Side } from '../../types/config' */

/** @param {string} id */
const byId = (id) => document.getElementById(id);
/** @param {any} error anything thrown */
const messageOf = (error) =>
  error && typeof error.message === 'string' && error.message ? error.message : String(error);

// 1: bridge, configuration, Round, effects, file URLs, tones, settings.
const ipc = shellIpc();
const store = createConfigStore({ storage: chooseConfigStorage({ ipc }) });
const round = createRound();
const effects = createEffectsView({ host: byId('stage') });
const assetUrls = createAssetUrls(ipc);
const giftSounds = createGiftSoundPlayer({
  engine: urnaAudio,
  resolveAsset: (name) => assetUrls.resolve(name),
  playDefault: () => playConfirma(),
});
const audioSettings = { muted: false, volume: 1 };
/** @type {Record<Side, string | null>} */
const urnaImages = { left: null, right: null };

// 2: the stage loop with no round cycle; the chrome and the vote button follow the Round each frame.
const voteNow = byId('vote-now');
// whether the vote server is out of reach: the stage keeps its last score and says it is reconnecting
const link = { offline: false };
function onFrame() {
  const running = round.status === 'running';
  applyCreditsChrome(document, { waiting: !running, offline: link.offline });
  // The boxes stand at the bottom of their columns and the arms are measured against them, so showing
  // the button moves nothing the arms depend on.
  if (voteNow && voteNow.hidden === running) voteNow.hidden = !running;
}
const loop = createStageLoop({ round, effects, giftSounds, urnaImages, audioSettings, onFrame });

// 3: boxes, and the home vote dialog with its sheet.
loop.mount();
const dialog = /** @type {HTMLDialogElement | null} */ (byId('vote-modal'));
if (dialog) {
  wireVoteModal({ dialog, openButton: voteNow, closeButton: byId('close-vote') });
  mountVotoForm(dialog);
  voteNow?.addEventListener('click', () => loadVoteRound(dialog).catch(() => {}));
}

/** @param {string} text */
function showNotice(text) {
  const notice = byId('config-notice');
  if (!notice) return;
  if (notice.textContent !== text) notice.textContent = text;
  notice.hidden = text === '';
}

/** @param {Config['urns']} urns */
async function loadUrnaImages(urns) {
  if (await updateUrnaImages(urnaImages, assetUrls, urns)) loop.invalidate();
}

/** @param {Config | null | undefined} config */
function applyConfig(config) {
  if (!config) return;
  round.rules = config.rules;
  if (config.audio) {
    audioSettings.muted = config.audio.muted;
    audioSettings.volume = config.audio.volume;
  }
  loadUrnaImages(config.urns).catch(() => {});
}

// 3 of the credits: every server message goes to the Round, the callout and the home dialog.
/** @param {MessageEvent<string>} message */
function onCreditsMessage(message) {
  try {
    const event = JSON.parse(message.data);
    // the dialog's own charge first: its confirmation, or news to ask the server about
    if (dialog) noteCreditsEvent(dialog, event);
    applyCreditsEvent(round, event);
    const callout = byId('vote-callout');
    if (event.type === 'vote') paintVoteCallout(callout, event);
    else if (event.type === 'round') paintVoteCallout(callout, null);
  } catch (error) {
    // one bad message is dropped; the stream goes on
    console.error('evento do servidor de votos recusado', error);
  }
  // No invalidate here: every change a message makes to the Round changes its snapshot, which repaints
  // the next frame; invalidating would also re-measure the arms, a forced layout per message.
}

async function watchCredits() {
  const answer = await requestJson('/api/round');
  // never a simulated gift: while the server is away the stage waits with its Pix chrome, and the stream
  // keeps trying until it answers
  link.offline = !answer.ok;
  if (!answer.ok) console.error(`servidor de votos indisponível: ${answer.error} (${answer.detail})`);
  watchEvents(onCreditsMessage, () => {
    link.offline = false;
    if (dialog) noteEventsOpen(dialog);
  }, {
    onDown: () => { link.offline = true; },
  });
  applyCreditsChrome(document, { waiting: round.status !== 'running', offline: link.offline });
}

/**
 * @param {string} step
 * @param {() => unknown} run
 */
function guarded(step, run) {
  try {
    return run();
  } catch (error) {
    console.error(`início do palco Pix: ${step} falhou`, error);
    return undefined;
  }
}

async function boot() {
  guarded('registrar o app', () => registerPwa());
  let loaded = null;
  try {
    loaded = await store.load();
  } catch (error) {
    showNotice(`Configuração ilegível: recuperada dos padrões. ${messageOf(error)}`);
  }
  if (loaded) {
    guarded('aplicar a configuração', () => applyConfig(loaded.config));
    guarded('avisar a configuração', () => showNotice(configNoticeText(loaded)));
  }
  guarded('acompanhar a configuração', () => store.subscribe(applyConfig));
  guarded('pintar a espera', () => applyCreditsChrome(document, { waiting: true }));
  try {
    await watchCredits();
  } catch (error) {
    console.error('créditos Pix: falhou', error);
  }
  guarded('animar o palco', () => loop.start());
}

boot();
