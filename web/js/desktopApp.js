// The stage window's program: owns the Round, the round cycle and the event log; turns simulated
// gifts, operator actions, configuration changes and agent lines into rounds, votes and log entries.
import { shellIpc } from './storage/shellIpc.mjs';
import { chooseConfigStorage } from './storage/chooseConfigStorage.mjs';
import { createAssetUrls } from './storage/assetUrls.mjs';
import { createShellLiveTransport } from './storage/shellLiveTransport.mjs';
import { createConfigStore } from './configStore.mjs';
import { createRound, ingestGift, snapshot } from './round.mjs';
import { formatClock } from './formatClock.mjs';
import { createRoundCycle, TEST_MODE } from './roundCycle.mjs';
import { testGiftAction, TEST_GIFT_BUTTONS } from './testGiftAction.mjs';
import { ingestLiveGift } from './liveGiftAdapter.mjs';
import { createEffectsView } from './effectsView.mjs';
import { createGiftSoundPlayer } from './giftSound.mjs';
import { urnaAudio, playConfirma } from './urnaSound.mjs';
import { createLiveLog, reconcileScore } from './liveLog.mjs';
import { createLogPublisher } from './liveLogChannel.mjs';
import { parseAgentEvent } from './liveProtocol.mjs';
import {
  initialLiveStatus, applyLiveEvent, describeLiveStatus, LIVE_LABELS, LIVE_PILL_CLASS,
} from './liveStatus.mjs';
import { createStageLoop } from './stageLoop.mjs';
import { paintWinnerWaiting } from './winnerView.mjs';
import { setChars } from './stageText.mjs';
import { configNoticeText, updateUrnaImages } from './stageSettings.mjs';
import { createMirrorPublisher, readChrome } from './stageMirror.mjs';
/** @import { Config, LoadedConfig, Side } from '../../types/config' */
/** @import { LiveStatus } from '../../types/live' */
/** @import { LogInput } from '../../types/log' */
/** @import { CycleView, EngineEvent, IngestResult } from '../../types/round' */

/** @param {string} id */
const byId = (id) => document.getElementById(id);
/** @param {any} error anything thrown */
const messageOf = (error) =>
  error && typeof error.message === 'string' && error.message ? error.message : String(error);

const LIVE_PAUSED_NOTICE =
  'Presentes simulados pausados: a rodada atual é de live. Desconecte no painel para voltar ao modo teste.';

/** @type {(ms: number, callback: () => void) => () => void} */
const schedule = (ms, callback) => {
  const handle = setTimeout(callback, ms);
  return () => clearTimeout(handle);
};

/**
 * @param {HTMLElement | null} el
 * @param {string} text
 */
function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

/** @param {string} text */
function showNotice(text) {
  const notice = byId('config-notice');
  if (!notice) return;
  setText(notice, text);
  notice.title = text;
  notice.hidden = text === '';
}

// 1–3: bridge, configuration store, Round.
const ipc = shellIpc();
const store = createConfigStore({ storage: chooseConfigStorage({ ipc }) });
const round = createRound();

// 4: round cycle; its changes repaint the mode pill and write the round log.
let lastLoggedStatus = ''; // status and mode of the round last logged
/** @type {ReturnType<typeof createLogPublisher> | null} */
let publisher = null;
const cycle = createRoundCycle({ round, schedule, onChange: paintCycle });

// 5–7: effects, imported-file URLs, confirmation sounds.
const effects = createEffectsView({ host: byId('stage') });
const assetUrls = createAssetUrls(ipc);
const giftSounds = createGiftSoundPlayer({
  engine: urnaAudio,
  resolveAsset: (name) => assetUrls.resolve(name),
  playDefault: () => playConfirma(),
});

// 8: page state.
const audioSettings = { muted: false, volume: 1 };
/** @type {Record<Side, string | null>} */
const urnaImages = { left: null, right: null };
let giftSerial = 0;

// 9: event log and its publisher towards the panel.
const log = createLiveLog();
publisher = createLogPublisher({
  log,
  emit: ipc ? (event, payload) => ipc.emit(event, payload) : undefined,
  listen: ipc ? (event, callback) => ipc.listen(event, callback) : undefined,
  snapshotExtra: () => ({
    reconcile: reconcileScore(log.entries(), {
      mode: round.mode === TEST_MODE ? 'test' : 'live', // the kind of the round on screen
      total: snapshot(round).total,
      roundStartedAt: round.startedAt,
    }),
  }),
});

// 10: what the stage's mirrors in broadcasting software paint, sent only while one watches.
/** @type {string | null} the imported files' folder as a page address, asked for once a mirror watches */
let filesFolder = null;
const mirror = createMirrorPublisher({
  send: (state) => {
    if (ipc) ipc.invoke('mirror_publish', { state }).catch((error) => console.error('espelho recusou', error));
  },
  chrome: () => readChrome(document),
  extras: () => ({
    audio: { ...audioSettings }, round: round.startedAt ?? null, images: { ...urnaImages }, files: filesFolder,
  }),
});

// 11: stage loop; the keypads show before any configuration is read.
const loop = createStageLoop({
  round, cycle, effects, giftSounds, urnaImages, audioSettings, afterFrame: mirror.frame,
});
loop.mount();

/** @param {LogInput} entry */
function publish(entry) {
  try {
    if (publisher) publisher.publish(entry);
  } catch (error) {
    console.error('registro falhou', error);
  }
}

/** @param {CycleView} view */
function paintCycle(view) {
  const live = view.mode !== TEST_MODE;
  const pill = byId('mode-pill');
  if (pill) {
    setText(pill, live ? 'Modo live' : 'Modo teste');
    const className = live ? 'pill live-on' : 'pill test';
    if (pill.className !== className) pill.className = className;
  }
  let note = 'Simulação · jogo de entretenimento';
  if (live) note = view.waiting ? `Rodada de live · ${view.waiting}` : 'Rodada de live';
  setText(byId('mode-note'), note);
  setChars(byId('mode-note'), note);
  // during the exposure the reason is the veil itself
  paintWinnerWaiting(view.exposureEndsAt ? '' : view.waiting);

  // A restart of the same kind is no new entry; a live round taking over a test round is one.
  const logged = `${view.status}|${round.mode}`;
  if (logged === lastLoggedStatus) return;
  lastLoggedStatus = logged;
  /** @type {LogInput} */
  const base = {
    kind: 'round',
    test: round.mode === TEST_MODE, // the round's own kind: a test round may run on while a live is intended
    sessionId: round.sessionId,
    roundStartedAt: round.startedAt,
  };
  if (view.status === 'running') {
    publish({ ...base, message: `rodada começou (${formatClock(round.durationMs)})` });
  } else if (view.status === 'finished') {
    const snap = snapshot(round);
    publish({ ...base, message: `rodada encerrada: ${snap.left.points} × ${snap.right.points}` });
  }
}

/** @param {IngestResult} result */
function giftStatus(result) {
  if (result.accepted) return result.grouped ? 'grouped' : 'accepted';
  return result.reason === 'duplicate' ? 'duplicate' : 'ignored';
}

/**
 * The gift as it came: a test gift, or an agent line as adapted (or, refused, as sent).
 * @typedef {{ id?: unknown, sessionId?: unknown, units?: unknown, viewer?: unknown, giftId?: unknown }} LoggedGift
 */

/**
 * @param {IngestResult & { gift?: LoggedGift | null }} result
 * @param {boolean} test
 */
function logGift(result, test) {
  /** @type {LoggedGift} */
  const gift = result.gift || {};
  const accepted = result.accepted === true;
  publish({
    kind: 'gift',
    level: accepted ? 'info' : 'warn',
    test,
    sessionId: Object.prototype.hasOwnProperty.call(gift, 'sessionId') ? gift.sessionId : round.sessionId,
    roundStartedAt: round.startedAt,
    message: accepted
      ? `presente aceito: +${result.points} pts na urna ${result.urna}`
      : `presente não pontuou: ${result.reason}`,
    status: giftStatus(result),
    reason: accepted ? undefined : result.reason,
    points: accepted ? (result.points ?? 0) : 0,
    units: gift.units,
    viewer: gift.viewer,
    giftId: gift.giftId,
    eventId: gift.id,
    urna: accepted ? result.urna : undefined,
  });
}

/**
 * @param {string} name
 * @param {number} units
 */
function sendTestGift(name, units) {
  if (cycle.status().mode !== TEST_MODE) {
    showNotice(LIVE_PAUSED_NOTICE);
    return;
  }
  giftSerial += 1;
  /** @type {EngineEvent} */
  const event = { id: `key-${giftSerial}`, name, units, viewer: `@teste${giftSerial}`, test: true };
  logGift({ ...ingestGift(round, event), gift: event }, true);
}

function newRound() {
  cycle.startNow();
  loop.resetPhases();
}

function openPanel() {
  if (!ipc) {
    window.open('./panel.html', '_blank', 'noopener');
    return;
  }
  Promise.resolve()
    .then(() => ipc.invoke('panel_open'))
    .catch((error) => showNotice(`Falha ao abrir o painel: ${messageOf(error)}`));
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
  cycle.applySettings(config);
  loadUrnaImages(config.urns).catch(() => {});
}

/** @param {LoadedConfig} result */
function reportLoad(result) {
  showNotice(configNoticeText(result));
}

// Live feed: the stage only listens to the agent; the panel is the one that commands it.
/** @param {LiveStatus} status */
function paintLivePill(status) {
  const pill = byId('live-pill');
  if (!pill) return;
  setText(pill, LIVE_LABELS[status.state] ?? String(status.state));
  const className = `pill live ${LIVE_PILL_CLASS[status.state] ?? 'off'}`;
  if (pill.className !== className) pill.className = className;
  const title = describeLiveStatus(status);
  if (pill.title !== title) pill.title = title;
}

/**
 * @param {unknown} line
 * @param {LiveStatus} status
 * @returns {LiveStatus}
 */
function handleLiveLine(line, status) {
  const event = parseAgentEvent(line);
  if (event.type === 'gift') {
    logGift(ingestLiveGift(round, event), false);
    return status;
  }
  const next = applyLiveEvent(status, event);
  paintLivePill(next);
  const error = event.type === 'error';
  // logged before the cycle sees it, so a round it starts comes after it in the log
  publish({
    kind: error ? 'error' : 'connection',
    level: error ? 'error' : 'info',
    sessionId: next.sessionId,
    message: describeLiveStatus(next),
    reason: error ? event.code : undefined,
    roomId: next.roomId,
  });
  cycle.setLiveStatus(next);
  return next;
}

/** @param {unknown} status the shell's mirror status */
function watchMirrors(status) {
  const on = Boolean(status && typeof status === 'object' && /** @type {{ mirrors?: unknown }} */ (status).mirrors);
  if (on === mirror.watching()) return;
  mirror.setWatching(on);
  if (on) loop.invalidate(); // the next frame paints, and sends, the whole stage
  if (on && ipc && filesFolder === null && assetUrls.rootPath) {
    const shell = ipc;
    assetUrls.rootPath().then((path) => { filesFolder = shell.convertFileSrc(path); }, () => {});
  }
}

function watchLive() {
  let status = initialLiveStatus();
  paintLivePill(status);
  const pill = byId('live-pill');
  if (!ipc) {
    if (pill) pill.title = 'A demonstração web não conecta uma conta real';
    return;
  }
  Promise.resolve()
    .then(() =>
      createShellLiveTransport(ipc).onEvent((line) => {
        try {
          status = handleLiveLine(line, status);
        } catch (error) {
          console.error('linha da live falhou', error);
        }
      }),
    )
    .catch((error) => {
      if (pill) pill.title = `ponte indisponível: ${messageOf(error)}`;
    });
}

// 12: handlers.
byId('again')?.addEventListener('click', newRound);
byId('restart')?.addEventListener('click', newRound);
byId('open-panel')?.addEventListener('click', openPanel);
for (const button of /** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll('.test-controls [data-gift]'))) {
  button.addEventListener('click', () => {
    const gift = TEST_GIFT_BUTTONS[button.dataset.gift ?? ''];
    if (gift) sendTestGift(gift.name, gift.units);
  });
}
window.addEventListener('keydown', (event) => {
  const action = testGiftAction(event);
  if (action === null || action === undefined) return;
  event.preventDefault();
  if (action === 'restart') newRound();
  else sendTestGift(action.name, action.units);
});

// 13: boot; nothing waits for it, and a failing step never keeps the later ones from running.
/**
 * @param {string} step
 * @param {() => unknown} run
 */
function guarded(step, run) {
  try {
    run();
  } catch (error) {
    console.error(`início do palco: ${step} falhou`, error);
  }
}

async function boot() {
  let loaded = null;
  try {
    loaded = await store.load();
  } catch (error) {
    showNotice(`Configuração ilegível: recuperada dos padrões. ${messageOf(error)}`);
  }
  if (loaded) {
    guarded('aplicar a configuração', () => applyConfig(loaded.config));
    guarded('avisar a configuração', () => reportLoad(loaded));
  }
  guarded('acompanhar a configuração', () => {
    let first = true;
    store.subscribe((config) => {
      // the store also calls back for the load that already happened: apply only later ones
      if (first && loaded && config === loaded.config) {
        first = false;
        return;
      }
      first = false;
      applyConfig(config);
    });
  });
  guarded('ouvir a live', watchLive);
  guarded('acompanhar os espelhos', () => {
    if (!ipc) return;
    ipc.listen('mirror:status', ({ payload }) => watchMirrors(payload)).catch(() => {});
    ipc.invoke('mirror_status').then(watchMirrors, () => {});
  });
  // The audio context is slow to make: made now, asleep until the first vote wakes it.
  guarded('preparar o áudio', () => urnaAudio.open());
  guarded('começar a rodada', () => cycle.startNow());
  guarded('animar o palco', () => loop.start());
}

boot();
