// The console's entry: routes by location.hash ("#/" the list, "#/logics/NAME" a logic's
// page, "#/logics/NAME/failures" its failures) and swaps pages, stopping the refreshes of the one
// it leaves. A move within one logic's page keeps the page, and what is typed in it.

import {el} from './dom.js';
import {listPage} from './list_page.js';
import {logicPage} from './logic_page.js';

const view = document.getElementById('view');
let current = {leave: null, logic: null, show: null};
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
  const match = /^#\/logics\/([^/]+)(?:\/(failures))?$/.exec(hash);
  const name = match ? decodeName(match[1]) : null;
  const part = match && match[2] ? match[2] : '';
  if (name !== null && name === current.logic) {
    current.show(part);
    return;
  }
  if (current.leave) current.leave();
  view.replaceChildren();
  current = {leave: null, logic: null, show: null};
  if (hash === '#/') {
    document.title = 'Logics — korvelund-lua';
    current.leave = listPage(view);
  } else if (name) {
    document.title = `${name} — korvelund-lua`;
    const page = logicPage(view, name, part);
    current = {leave: page.leave, logic: name, show: page.show};
  } else {
    document.title = 'Not found — korvelund-lua';
    current.leave = notFound();
  }
  // After a move inside the console, start reading (and tabbing) at the new page's heading.
  if (!first && !part) view.querySelector('h1')?.focus();
  first = false;
}

// The skip link moves the focus without touching the hash, which the routes own.
document.querySelector('.skip')?.addEventListener('click', (event) => {
  event.preventDefault();
  view.focus();
});

window.addEventListener('hashchange', route);
route();
