// The console's entry: routes by location.hash ("#/" the list, "#/logics/NAME" a logic's
// page) and swaps pages, stopping the refreshes of the one it leaves.

import {el} from './dom.js';
import {listPage} from './list_page.js';
import {logicPage} from './logic_page.js';

const view = document.getElementById('view');
let leave = null;
let first = true;

function decodeName(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

function notFound() {
  view.append(el('h1', {tabindex: '-1', text: 'Page not found'}), el('p', {}, el('a', {href: '#/', text: 'Back to the logics'})));
  return () => {};
}

function route() {
  const hash = location.hash || '#/';
  if (leave) leave();
  view.replaceChildren();
  const match = /^#\/logics\/([^/]+)$/.exec(hash);
  const name = match ? decodeName(match[1]) : null;
  if (hash === '#/') {
    document.title = 'Logics — korvelund-lua';
    leave = listPage(view);
  } else if (name) {
    document.title = `${name} — korvelund-lua`;
    leave = logicPage(view, name);
  } else {
    document.title = 'Not found — korvelund-lua';
    leave = notFound();
  }
  // After a move inside the console, start reading (and tabbing) at the new page's heading.
  if (!first) view.querySelector('h1')?.focus();
  first = false;
}

// The skip link moves the focus without touching the hash, which the routes own.
document.querySelector('.skip')?.addEventListener('click', (event) => {
  event.preventDefault();
  view.focus();
});

window.addEventListener('hashchange', route);
route();
