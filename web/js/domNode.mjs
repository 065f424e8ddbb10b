// Small element builder shared by every page: text children always become text nodes, so typed
// text never turns into markup.

const isNode = (value) =>
  value !== null && typeof value === 'object' && typeof value.nodeType === 'number';

const toNode = (child) => (isNode(child) ? child : document.createTextNode(String(child)));

function appendAll(parent, children) {
  for (const child of children) {
    if (child === null || child === undefined) continue;
    // A list of children (as a map over records gives) is spread, not printed as text.
    if (Array.isArray(child)) appendAll(parent, child);
    else parent.appendChild(toNode(child));
  }
  return parent;
}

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
    if (typeof value === 'function') element.addEventListener(name.slice(2).toLowerCase(), value);
  } else if (name in element) {
    element[name] = value;
  } else {
    element.setAttribute(name, String(value));
  }
}

export function domNode(tag, props, ...children) {
  const element = document.createElement(tag);
  if (props) for (const name of Object.keys(props)) applyProp(element, name, props[name]);
  return appendAll(element, children);
}

export function replaceChildren(parent, ...children) {
  while (parent.firstChild) parent.removeChild(parent.firstChild);
  return appendAll(parent, children);
}
