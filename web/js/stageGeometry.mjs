// Canvas size and the arm maths: everything on the stage is laid out in canvas pixels.

export const STAGE_WIDTH = 430;
export const STAGE_HEIGHT = 764;
// Where the drawn fingertip of the hand touches, inside the arm box.
export const FINGERTIP_X = 33;
export const FINGERTIP_Y = 7;

/**
 * @param {number} width
 * @param {number} height
 */
export function stageScale(width, height) {
  return Math.min(width / STAGE_WIDTH, height / STAGE_HEIGHT);
}

// Translation (canvas px) that puts the arm's fingertip on the centre of `target`. Rectangles are
// on-screen (scaled, tilted); dividing by the column's on-screen/layout ratio brings them back.
/**
 * @typedef {Pick<DOMRect, 'left' | 'top' | 'width' | 'height'>} Rect
 */

/**
 * @param {Rect} target
 * @param {Rect} wrap
 * @param {number} layoutWidth
 * @param {number} armTop
 */
export function fingerTranslation(target, wrap, layoutWidth, armTop) {
  const s = wrap.width / layoutWidth;
  return {
    x: (target.left - wrap.left + target.width / 2) / s - FINGERTIP_X,
    y: (target.top - wrap.top + target.height / 2) / s - armTop - FINGERTIP_Y,
  };
}
