// Small element builder shared by every page: text children always become text nodes, so typed
// text never turns into markup.

/**
 * A child as given: a node, a value shown as text, nothing (skipped), or a list of children.
 * @typedef {Node | string | number | boolean | null | undefined | readonly DomChild[]} DomChild
 */

/**
 * @param {unknown} value
 * @returns {value is Node}
 */
const isNode = (value) =>
  value !== null && typeof value === 'object' && typeof /** @type {{ nodeType?: unknown }} */ (value).nodeType === 'number';

/** @param {unknown} child */
const toNode = (child) => (isNode(child) ? child : document.createTextNode(String(child)));

/**
 * @template {Node} P
 * @param {P} parent
 * @param {readonly DomChild[]} children
 * @returns {P}
 */
function appendAll(parent, children) {
  for (const child of children) {
    if (child === null || child === undefined) continue;
    // A list of children (as a map over records gives) is spread, not printed as text.
    if (Array.isArray(child)) appendAll(parent, child);
    else parent.appendChild(toNode(child));
  }
  return parent;
}

/**
 * @param {HTMLElement} element
 * @param {string} name
 * @param {unknown} value
 */
function applyProp(element, name, value) {
  if (value === null || value === undefined) return;
  if (name === 'class') {
    element.className = String(value);
  } else if (name === 'dataset') {
    for (const [key, entry] of Object.entries(value)) {
      if (entry !== null && entry !== undefined) element.dataset[key] = String(entry);
    }
  } else if (name.length > 2 && name.startsWith('on')) {
    // Only a function listens: a text here would otherwise land as an inline handler attribute
    // (onClick: "…" is set as onclick), turning data into code.
    if (typeof value === 'function') element.addEventListener(name.slice(2).toLowerCase(), /** @type {EventListener} */ (value));
  } else if (name in element) {
    /** @type {Record<string, unknown>} */ (/** @type {unknown} */ (element))[name] = value;
  } else {
    element.setAttribute(name, String(value));
  }
}

/**
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {Record<string, unknown> | null} [props] `class`, `dataset`, `on…` listeners, properties, attributes
 * @param {...DomChild} children
 * @returns {HTMLElementTagNameMap[K]}
 */
export function domNode(tag, props, ...children) {
  const element = document.createElement(tag);
  if (props) for (const name of Object.keys(props)) applyProp(element, name, props[name]);
  return appendAll(element, children);
}

/**
 * @template {Node} P
 * @param {P} parent
 * @param {...DomChild} children
 * @returns {P}
 */
export function replaceChildren(parent, ...children) {
  while (parent.firstChild) parent.removeChild(parent.firstChild);
  return appendAll(parent, children);
}
