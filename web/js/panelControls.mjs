// Behaviour shared by the panel's controls: edits that survive a refresh, file pickers in Portuguese,
// slider values in words, and keyboard focus that survives a list being redrawn.

/** @typedef {HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement} Control */

/** @param {Control} control */
const read = (control) => (control.type === 'checkbox' ? /** @type {HTMLInputElement} */ (control).checked : control.value);
/**
 * @param {Control} control
 * @param {string | boolean} value a checkbox's state, another control's text
 */
const write = (control, value) => {
  if (control.type === 'checkbox') /** @type {HTMLInputElement} */ (control).checked = /** @type {boolean} */ (value);
  else control.value = /** @type {string} */ (value);
};

// Remembers what each control last showed from the store: a control the operator changed since then is
// being edited, and a refresh caused by a save elsewhere leaves it alone. `force` is for the tab's own
// save, restore or load, after which the control shows what was kept.
export function createEditTracker() {
  /** @type {Map<Control, string | boolean>} */
  const shown = new Map();
  /** @param {Control} control */
  const edited = (control) => shown.has(control) && read(control) !== shown.get(control);
  return {
    edited,
    /**
     * @param {Control} control
     * @param {string | boolean} value
     * @param {{ force?: boolean }} [options]
     */
    set(control, value, { force = false } = {}) {
      if (!force && edited(control)) return false;
      write(control, value);
      shown.set(control, read(control));
      return true;
    },
  };
}

// A file input shows the engine's own button and words ("Choose File"); ours are drawn beside it by
// the page, and the input itself stays in place, invisible but focusable, so keyboard and readers reach it.
/**
 * @param {HTMLInputElement} input
 * @param {{ empty?: string }} [options]
 */
export function bindFilePicker(input, { empty = 'nenhum arquivo escolhido' } = {}) {
  const name = input.parentElement?.querySelector('.file-name');
  const show = () => {
    const file = input.files && input.files[0];
    if (name) name.textContent = file ? file.name : empty;
  };
  input.addEventListener('change', show);
  show();
  return {
    clear() {
      input.value = '';
      show();
    },
  };
}

// The file's bytes; a read the engine refuses fails with our words and its own as the detail.
/** @param {Blob} file */
export async function readFileBytes(file) {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch (/** @type {any} anything thrown */ error) {
    const detail = error && error.message ? error.message : String(error);
    throw new Error(`não foi possível ler o arquivo escolhido (detalhe: ${detail})`);
  }
}

// A range's value as the operator reads it ("80 %"), beside it and for assistive technology.
/**
 * @param {HTMLInputElement} range
 * @param {Element | null} output
 */
export function bindRangeValue(range, output) {
  const show = () => {
    const text = `${range.value} %`;
    if (output) output.textContent = text;
    range.setAttribute('aria-valuetext', text);
  };
  range.addEventListener('input', show);
  return show;
}

// Redraws a list and puts the keyboard focus back where it was: on the same button of the same item when
// it is still listed, else on the same button of the item now at that place, else of the one before, else
// on `fallback`. Items carry `data-key`, buttons `data-action`.
/**
 * @param {HTMLElement} list
 * @param {() => void} draw
 * @param {HTMLElement | null} [fallback]
 */
export function redrawKeepingFocus(list, draw, fallback = null) {
  const focused = /** @type {HTMLElement | null | undefined} */ (list.ownerDocument?.activeElement);
  const inside = focused && focused !== list && list.contains(focused) && focused.dataset.action;
  /** @type {string | undefined} */
  let key;
  /** @type {string | undefined} */
  let action;
  let index = -1;
  if (inside) {
    action = focused.dataset.action;
    key = /** @type {HTMLElement | null} */ (focused.closest('[data-key]'))?.dataset.key;
    index = [...list.querySelectorAll(`[data-action="${action}"]`)].indexOf(focused);
  }
  draw();
  if (!inside) return;
  const buttons = [.../** @type {NodeListOf<HTMLElement>} */ (list.querySelectorAll(`[data-action="${action}"]`))];
  const same = buttons.find((button) => /** @type {HTMLElement | null} */ (button.closest('[data-key]'))?.dataset.key === key);
  const next = same ?? buttons[Math.min(index, buttons.length - 1)] ?? fallback;
  next?.focus();
}
