// Ballot box (display and keypad) and the arm whose fingertip presses the lit key.
import { fingerTranslation } from './stageGeometry.mjs';
import { votePortrait } from './votePortrait.mjs';
import { compactNumbersIn, setChars } from './stageText.mjs';
/** @import { BoxSnapshot } from '../../types/round' */

/**
 * The parts of a mounted ballot box that painting writes, and what it last wrote.
 * @typedef {object} UrnaParts
 * @property {HTMLDivElement} lcd
 * @property {HTMLImageElement} portrait
 * @property {HTMLSpanElement} digits
 * @property {HTMLSpanElement} prompt
 * @property {Map<string, HTMLSpanElement>} byDigit
 * @property {HTMLSpanElement} confirma
 * @property {string | null} shown
 * @property {HTMLElement | null} active
 * @property {string | null} src
 */

/** @type {WeakMap<Element, UrnaParts>} */
const urnas = new WeakMap();
/** @type {WeakMap<HTMLElement, { key: Element | null | undefined, spots: Map<Element, string> }>} */
const arms = new WeakMap();

const KEY_ORDER = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0'];

/**
 * @param {Element} el
 * @param {string} text
 */
function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

/**
 * @param {Element} el
 * @param {string} name
 * @param {boolean} on
 */
function toggleClass(el, name, on) {
  if (el.classList.contains(name) !== on) el.classList.toggle(name, on);
}

/**
 * @param {Element} el
 * @returns {UrnaParts}
 */
export function mountUrna(el) {
  const doc = el.ownerDocument;
  /**
   * @template {keyof HTMLElementTagNameMap} K
   * @param {K} tag
   * @param {string} className
   * @param {string} [text]
   */
  const make = (tag, className, text) => {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text) node.textContent = text;
    return node;
  };

  const label = make('div', 'machine-label');
  label.append('ZUN', make('b', '', '●'), 'IVO');

  const lcd = make('div', 'lcd');
  const portrait = make('img', 'vote-portrait');
  portrait.alt = '';
  portrait.hidden = true;
  const digits = make('span', 'digits');
  const prompt = make('span', 'prompt', 'Aguardando voto');
  lcd.append(portrait, digits, prompt);

  const keys = make('div', 'keys');
  const byDigit = new Map();
  for (const digit of KEY_ORDER) {
    const key = make('span', 'key', digit);
    key.dataset.key = digit;
    byDigit.set(digit, key);
    keys.appendChild(key);
  }
  const confirma = make('span', 'key wide confirma', 'Confirma');
  keys.append(make('span', 'key wide', 'Branco'), make('span', 'key wide corrige', 'Corrige'), confirma);

  el.replaceChildren(label, lcd, keys);
  /** @type {UrnaParts} */
  const r = { lcd, portrait, digits, prompt, byDigit, confirma, shown: null, active: null, src: null };
  urnas.set(el, r);
  return r;
}

/** @param {BoxSnapshot} side */
function displayOf(side) {
  if (side.phase === 'fim') return { key: `fim|${side.banner}`, prompt: '', fim: true };
  const lcd = String(side.lcd || '');
  if (side.phase === 'confirma') return { key: `d|${lcd}`, prompt: 'Confirmando voto', fim: false };
  if (lcd) return { key: `d|${lcd}`, prompt: 'Digite o número', fim: false };
  return { key: '', prompt: 'Aguardando voto', fim: false };
}

/**
 * @param {UrnaParts} r
 * @param {BoxSnapshot} side
 * @param {ReturnType<typeof displayOf>} display
 */
function fillDigits(r, side, display) {
  const doc = r.digits.ownerDocument;
  if (display.fim) {
    const b = doc.createElement('b');
    b.textContent = 'FIM';
    const small = doc.createElement('small');
    small.textContent = 'Confirmado';
    const strong = doc.createElement('strong');
    strong.textContent = compactNumbersIn(side.banner || '');
    setChars(strong, strong.textContent, { longestWord: true });
    r.digits.replaceChildren(b, small, strong);
    return;
  }
  const boxes = [];
  for (const ch of display.key.slice(2)) {
    const box = doc.createElement('span');
    box.className = 'digit-box';
    box.textContent = ch;
    boxes.push(box);
  }
  // up to four digits share the display's width
  setChars(r.digits, display.key.slice(2));
  r.digits.replaceChildren(...boxes);
}

/**
 * @param {UrnaParts} r
 * @param {BoxSnapshot} side
 */
function activeKeyOf(r, side) {
  if (side.phase === 'confirma' || side.phase === 'fim') return r.confirma;
  const lcd = String(side.lcd || '');
  if (side.phase === 'digit' && lcd) return r.byDigit.get(lcd[lcd.length - 1]) || null;
  return null;
}

/**
 * @param {Element | null | undefined} root
 * @param {BoxSnapshot | null | undefined} side
 */
export function paintUrna(root, side) {
  if (!root || !side) return;
  let r = urnas.get(root);
  if (!r || r.lcd.parentNode !== root) r = mountUrna(root);

  const display = displayOf(side);
  if (display.key !== r.shown) {
    fillDigits(r, side, display);
    r.shown = display.key;
  }
  setText(r.prompt, display.prompt);
  toggleClass(r.lcd, 'fim', display.fim);
  if (root.getAttribute('data-phase') !== side.phase) root.setAttribute('data-phase', side.phase);

  const column = root.parentElement;
  if (column) toggleClass(column, 'sem-mao', Boolean(side.current && side.current.animation === 'sem-mao'));

  const portrait = votePortrait(side);
  toggleClass(r.lcd, 'has-portrait', Boolean(portrait));
  if (portrait) {
    if (r.src !== portrait.src) {
      r.portrait.src = portrait.src;
      r.src = portrait.src;
    }
    if (r.portrait.alt !== portrait.alt) r.portrait.alt = portrait.alt;
    if (r.portrait.hidden) r.portrait.hidden = false;
  } else if (!r.portrait.hidden) {
    r.portrait.hidden = true;
  }

  const active = activeKeyOf(r, side);
  if (active !== r.active) {
    if (r.active) r.active.classList.remove('active');
    if (active) active.classList.add('active');
    r.active = active;
  }
}

/** @param {HTMLElement} arm */
function armState(arm) {
  let state = arms.get(arm);
  if (!state) {
    state = { key: undefined, spots: new Map() };
    arms.set(arm, state);
  }
  return state;
}

// The transform that puts the fingertip on `key`; only for an arm that has a layout box.
/**
 * @param {HTMLElement} arm
 * @param {Element} key
 */
function spotOf(arm, key) {
  const column = /** @type {HTMLElement} callers check it */ (arm.parentElement);
  const { x, y } = fingerTranslation(
    key.getBoundingClientRect(),
    column.getBoundingClientRect(),
    column.offsetWidth,
    arm.offsetTop,
  );
  return `translate(${x.toFixed(1)}px, ${y.toFixed(1)}px)`;
}

// Measures every key of the arm's column ahead, so no vote's frame pays for the forced layout.
/**
 * @param {string} id
 * @param {{ doc?: Document }} [options]
 */
export function measureArm(id, { doc = document } = {}) {
  const arm = doc.getElementById(id);
  if (!arm || !arm.parentElement || arm.getClientRects().length === 0) return;
  const state = armState(arm);
  for (const key of arm.parentElement.querySelectorAll('.key')) {
    if (!state.spots.has(key)) state.spots.set(key, spotOf(arm, key));
  }
}

// Moves the arm onto its column's lit key. Measuring costs a forced layout, so the translation of
// each key is measured once and reused until `force` says the geometry moved (resize, invalidate).
/**
 * @param {string} id
 * @param {{ force?: boolean, doc?: Document }} [options]
 */
export function paintArm(id, { force = false, doc = document } = {}) {
  const arm = doc.getElementById(id);
  if (!arm || !arm.parentElement) return;
  const column = arm.parentElement;
  const key = column.querySelector('.key.active');
  const state = armState(arm);
  if (force) state.spots.clear();
  else if (state.key === key) return;
  toggleClass(arm, 'pressing', Boolean(key));
  if (!key) {
    if (arm.style.transform) arm.style.transform = '';
    state.key = key;
    return;
  }
  let transform = state.spots.get(key);
  if (!transform) {
    // A hidden arm (a `sem-mao` vote) has no layout box and its offsetTop reads 0: measuring now would
    // keep a spot ~180 px too low. Leave it unmeasured; the next painted frame with the arm shown measures.
    if (arm.getClientRects().length === 0) {
      state.key = undefined;
      return;
    }
    transform = spotOf(arm, key);
    state.spots.set(key, transform);
  }
  if (arm.style.transform !== transform) arm.style.transform = transform;
  state.key = key; // only once the arm is there, so a failed measurement is retried
}
