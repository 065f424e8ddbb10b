// The frame loop: advance the Round and the round cycle, then repaint only when the snapshot
// (apart from the running milliseconds) changed. Sounds and effects start on phase changes.
import { tick, snapshot } from './round.mjs';
import { stageScale } from './stageGeometry.mjs';
import { paintBoard } from './boardView.mjs';
import { mountUrna, paintUrna, measureArm } from './urnaView.mjs';
import { PORTRAITS } from './votePortrait.mjs';
import { createStagePaint, settle, SIDES } from './stagePaint.mjs';
import { playDigit, urnaAudio } from './urnaSound.mjs';
/** @import { Side } from '../../types/config' */
/** @import { BoxSnapshot, Round, RoundSnapshot, VoteRecord } from '../../types/round' */

const STALL_MS = 200;
const ignore = () => {};

// Structural equality of two snapshots, ignoring the running milliseconds (the displayed clock text
// is compared instead). Cheaper than serialising the snapshot on every idle frame.
/**
 * @param {any} a any two values, compared member by member
 * @param {any} b
 * @returns {boolean}
 */
function sameValue(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') {
    return Number.isNaN(a) && Number.isNaN(b);
  }
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  let count = 0;
  for (const key in a) {
    if (!Object.prototype.hasOwnProperty.call(a, key)) continue;
    if (!Object.prototype.hasOwnProperty.call(b, key) || !sameValue(a[key], b[key])) return false;
    count += 1;
  }
  for (const key in b) if (Object.prototype.hasOwnProperty.call(b, key)) count -= 1;
  return count === 0;
}

/**
 * @param {Readonly<Record<string, unknown>> | null} a a round snapshot
 * @param {Readonly<Record<string, unknown>> | null} b
 */
export function sameSnapshot(a, b) {
  if (!a || !b) return false;
  let count = 0;
  for (const key in a) {
    if (!Object.prototype.hasOwnProperty.call(a, key)) continue;
    count += 1;
    if (key === 'remainingMs') continue;
    if (!Object.prototype.hasOwnProperty.call(b, key) || !sameValue(a[key], b[key])) return false;
  }
  for (const key in b) if (Object.prototype.hasOwnProperty.call(b, key)) count -= 1;
  return count === 0;
}

/**
 * @typedef {object} StageLoopOptions
 * @property {Round} round required
 * @property {{ tick: () => unknown } | null} [cycle]
 * @property {{ play: (vote: BoxSnapshot['current']) => unknown } | null} [effects]
 * @property {{ play: (plan: ReturnType<typeof import('./giftSound.mjs').soundPlan>) => Promise<unknown> | void } | null} [giftSounds]
 * @property {Record<Side, string | null>} [urnaImages] URLs of the boxes' images, read at each paint
 * @property {{ muted: boolean, volume: number }} [audioSettings] read at each confirmation
 * @property {(() => void) | null} [onFrame]
 * @property {((painted: RoundSnapshot | null) => void) | null} [afterFrame] every frame, with what it painted
 * @property {Window & { Image?: typeof Image }} [win]
 * @property {Document} [doc]
 * @property {Pick<typeof urnaAudio, 'resume' | 'tone'> & { warm?: () => unknown }} [audio]
 * @property {() => Promise<unknown> | void} [digitTone]
 * @property {(callback: () => void) => unknown} [requestFrame]
 * @property {() => number} [clock]
 * @property {(ms: number, callback: () => void) => unknown} [every]
 * @property {(error: unknown) => void} [onError]
 */

/** @param {StageLoopOptions} [options] */
export function createStageLoop({
  round,
  cycle = null,
  effects = null,
  giftSounds = null,
  urnaImages = { left: null, right: null },
  audioSettings = { muted: false, volume: 1 },
  onFrame = null,
  afterFrame = null,
  win = globalThis.window,
  doc = globalThis.document,
  audio = urnaAudio,
  digitTone = () => playDigit(audio),
  requestFrame = (callback) => win.requestAnimationFrame(callback),
  clock = () => Date.now(),
  every = (ms, callback) => win.setInterval(callback, ms),
  onError = (error) => console.error('quadro do palco falhou', error),
} = /** @type {StageLoopOptions} checked below */ ({})) {
  if (!round) throw new Error('createStageLoop exige round');

  /** @type {RoundSnapshot | null} */
  let painted = null; // the last painted snapshot; null forces the next frame to paint
  const painter = createStagePaint({
    doc, effects, giftSounds, digitTone, urnaImages, audioSettings, onError,
  });
  const paint = painter.paint;

  /** @param {string} id */
  const el = (id) => doc.getElementById(id);

  // The first vote of a show would pay, inside its frames, for all the page had never drawn: the display's
  // font sizes (each digit count, the portrait, the end screen), the board's crown and feed, the portraits'
  // decoding, the keys' measurements, the tone's waveform. Rehearsed once before the first frame on the
  // real elements, each put back at once, so no frame ever shows the rehearsal.
  const decoded = [];
  function warm() {
    const snap = snapshot(round);
    // only what the painters read
    const vote = /** @type {VoteRecord} */ ({ test: true, viewer: '@', giftName: '', units: 1, points: 1, animation: 'completa' });
    for (const id of SIDES) {
      const side = snap[id];
      const urna = el(`urna-${id}`);
      if (urna) {
        for (const lcd of ['0', '00', '000', '0000', side.sequence]) {
          paintUrna(urna, { ...side, phase: 'digit', lcd, current: vote });
          void urna.offsetWidth; // lays the text out: the fonts at these sizes are made now
        }
        for (const sequence of ['0', side.sequence]) {
          paintUrna(urna, { ...side, sequence, phase: 'fim', lcd: 'FIM', banner: '+1 PONTOS', current: null });
          void urna.offsetWidth;
        }
        paintUrna(urna, side);
      }
      const board = el(`board-${id}`);
      if (board) {
        const imageUrl = urnaImages[id] ?? null;
        paintBoard(board, { ...side, ahead: true, current: vote }, { imageUrl });
        void board.offsetWidth;
        paintBoard(board, side, { imageUrl });
      }
      measureArm(`arm-${id}`, { doc });
    }
    if (typeof win.Image === 'function') {
      for (const { src } of Object.values(PORTRAITS)) {
        const image = new win.Image();
        image.src = src;
        if (typeof image.decode === 'function') image.decode().catch(ignore);
        decoded.push(image); // kept, so the decoded picture stays cached
      }
    }
    if (typeof audio.warm === 'function') audio.warm();
  }

  function frame() {
    tick(round);
    if (cycle) cycle.tick();
    if (onFrame) onFrame();
    const snap = snapshot(round);
    if (sameSnapshot(snap, painted)) {
      if (afterFrame) afterFrame(null);
      return false;
    }
    painted = snap;
    try {
      paint(snap);
    } catch (error) {
      painted = null; // a half-done paint is redone in full by the next frame
      throw error;
    }
    if (afterFrame) afterFrame(snap);
    return true;
  }

  let lastFrameAt = 0;

  function safeFrame() {
    lastFrameAt = clock();
    try {
      frame();
    } catch (error) {
      // one bad frame must not end the show: the next frame tries again
      onError(error);
    }
  }

  function runFrame() {
    safeFrame();
    requestFrame(runFrame);
  }

  // Some web views starve animation frames (no GPU, a broken compositor): a slow timer keeps the
  // round, the clock and the winner moving when no frame has come for a while.
  function watchdog() {
    if (clock() - lastFrameAt >= STALL_MS) safeFrame();
  }

  function fit() {
    const width = doc.documentElement.clientWidth;
    const height = win.innerHeight;
    doc.documentElement.style.setProperty('--stage-scale', String(stageScale(width, height)));
    painted = null;
    painter.setGeometryDirty(true);
  }

  function unlockAudio() {
    try {
      settle(audio.resume());
      settle(digitTone());
    } catch {
      // no audio at all: nothing to unlock
    }
  }

  return {
    mount() {
      // both stage pages have them
      mountUrna(/** @type {HTMLElement} */ (el('urna-left')));
      mountUrna(/** @type {HTMLElement} */ (el('urna-right')));
    },
    start() {
      win.addEventListener('resize', fit);
      win.addEventListener('pointerdown', unlockAudio, { once: true });
      fit();
      try {
        warm();
        painter.setGeometryDirty(false); // the keys were just measured at this very geometry
      } catch (error) {
        onError(error); // a show without its warm-up still runs
      }
      runFrame();
      every(STALL_MS, watchdog);
    },
    invalidate() {
      painted = null;
      painter.setGeometryDirty(true);
    },
    resetPhases: painter.resetPhases,
    // one frame on demand, for measurements and tests
    frame,
  };
}
