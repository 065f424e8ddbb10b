// Paints one round snapshot onto a stage page: boards, totals, boxes, arms and the winner veil, and starts
// the tones and effects of each box's phase change. The stage window and its mirrors paint through this one.
import { paintBoard, paintTotals } from './boardView.mjs';
import { paintUrna, paintArm } from './urnaView.mjs';
import { paintWinnerVeil } from './winnerView.mjs';
import { soundPlan } from './giftSound.mjs';
/** @import { Side } from '../../types/config' */
/** @import { BoxSnapshot, RoundSnapshot } from '../../types/round' */

/** @type {readonly Side[]} */
export const SIDES = ['left', 'right'];
const ignore = () => {};

/** @param {Partial<PromiseLike<unknown>> | null | undefined | void} result */
export function settle(result) {
  // Sound helpers answer with promises; their failures must never surface as unhandled.
  if (result && typeof result.then === 'function') result.then(ignore, ignore);
}

/**
 * @typedef {object} StagePaintOptions
 * @property {Document} doc
 * @property {{ play: (vote: BoxSnapshot['current']) => unknown } | null} [effects]
 * @property {{ play: (plan: ReturnType<typeof soundPlan>) => Promise<unknown> | void } | null} [giftSounds]
 * @property {() => Promise<unknown> | void} [digitTone]
 * @property {Record<Side, string | null>} [urnaImages] URLs of the boxes' images, read at each paint
 * @property {{ muted: boolean, volume: number }} [audioSettings] read at each confirmation
 * @property {(error: unknown) => void} [onError]
 */

/** @param {StagePaintOptions} options */
export function createStagePaint({
  doc,
  effects = null,
  giftSounds = null,
  digitTone = () => {},
  urnaImages = { left: null, right: null },
  audioSettings = { muted: false, volume: 1 },
  onError = ignore,
}) {
  let geometryDirty = true;
  const lastPhase = { left: 'idle', right: 'idle' };

  /** @param {string} id */
  const el = (id) => doc.getElementById(id);

  /**
   * @param {Side} id
   * @param {BoxSnapshot} side
   */
  function phaseChange(id, side) {
    if (side.phase === lastPhase[id]) return;
    lastPhase[id] = side.phase;
    if (side.phase === 'digit') {
      try {
        settle(digitTone());
      } catch {
        // no audio: the stage runs silently
      }
    } else if (side.phase === 'confirma') {
      if (giftSounds) {
        try {
          settle(giftSounds.play(soundPlan(side.current, audioSettings)));
        } catch {
          // refusals come back as results; anything else is not worth a frame
        }
      }
      if (effects) effects.play(side.current);
    }
  }

  /** @param {RoundSnapshot} snap */
  function paint(snap) {
    paintTotals(snap, doc);
    paintBoard(el('board-left'), snap.left, { imageUrl: urnaImages.left ?? null });
    paintBoard(el('board-right'), snap.right, { imageUrl: urnaImages.right ?? null });
    paintUrna(el('urna-left'), snap.left);
    paintUrna(el('urna-right'), snap.right);
    const force = geometryDirty;
    geometryDirty = false;
    paintArm('arm-left', { force, doc });
    paintArm('arm-right', { force, doc });
    for (const id of SIDES) {
      try {
        phaseChange(id, snap[id]);
      } catch (error) {
        onError(error);
      }
    }
    paintWinnerVeil(snap, doc);
  }

  return {
    paint,
    /** @param {boolean} dirty the arms' keys must be measured again at the next paint */
    setGeometryDirty(dirty) {
      geometryDirty = dirty;
    },
    resetPhases() {
      lastPhase.left = 'idle';
      lastPhase.right = 'idle';
    },
  };
}
