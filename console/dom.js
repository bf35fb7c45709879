// Building the page. Every text that reaches the page, whatever its source, goes in as a text
// node or an attribute value, never as HTML: that is what keeps a logic's README, log or script
// from running anything in the console.

// el('button', {type: 'button', class: 'x', onclick: f}, 'Save') builds <button>Save</button>.
// Props: `class`, `text` (the text content), `dataset`, `on<event>` listeners, `hidden`,
// `disabled`; anything else is an attribute (true gives an empty value; false, null and
// undefined leave it out). Children are nodes or strings (as text); null is skipped.
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  setProps(node, props);
  append(node, ...children);
  return node;
}

export function svg(tag, attrs = {}) {
  const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
  return node;
}

function setProps(node, props) {
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key === 'hidden' || key === 'disabled') node[key] = Boolean(value);
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (value === true) node.setAttribute(key, '');
    else if (value !== false && value !== null && value !== undefined) node.setAttribute(key, String(value));
  }
}

export function append(node, ...children) {
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(typeof child === 'string' || typeof child === 'number' ? String(child) : child);
  }
  return node;
}

// Replaces every child of `node`.
export function replaceChildren(node, ...children) {
  node.replaceChildren();
  return append(node, ...children);
}

// Sets a text only when it changed, so a refresh does not disturb a selection or a reader.
export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

let nextId = 0;
// A fresh id for label/aria pairings.
export function uniqueId(prefix) {
  nextId += 1;
  return `${prefix}-${nextId}`;
}
