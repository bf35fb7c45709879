// The frame every pane of a logic page shares: a section with its heading, a line for the
// pane's own state (loading errors and notes), and its content. The heading is a button that
// collapses the pane to its heading and opens it again; the console remembers which panes are
// collapsed (by title, for every logic) in the browser's local storage.

import {el, setText, uniqueId} from './dom.js';
import {remember, remembered} from './remembered.js';

const collapsedKey = 'korvelund-console-collapsed-panes';

function collapsedTitles() {
  const titles = remembered(collapsedKey, []);
  return new Set(Array.isArray(titles) ? titles : []);
}

function rememberCollapsed(title, collapsed) {
  const titles = collapsedTitles();
  if (collapsed) titles.add(title);
  else titles.delete(title);
  remember(collapsedKey, [...titles]);
}

export function paneSection(title, ...content) {
  const headingId = uniqueId('pane');
  const bodyId = `${headingId}-body`;
  const state = el('p', {class: 'pane-state', role: 'status', 'aria-live': 'polite', hidden: true});
  const toggle = el('button', {type: 'button', class: 'pane-toggle', 'aria-controls': bodyId, text: title});
  const body = el('div', {class: 'pane-body', id: bodyId}, state, ...content);
  const element = el('section', {class: 'pane', 'aria-labelledby': headingId},
    el('h2', {id: headingId}, toggle), body);

  function setCollapsed(collapsed) {
    body.hidden = collapsed;
    element.classList.toggle('collapsed', collapsed);
    toggle.setAttribute('aria-expanded', String(!collapsed));
  }
  setCollapsed(collapsedTitles().has(title));
  toggle.addEventListener('click', () => {
    const collapsed = !body.hidden;
    setCollapsed(collapsed);
    rememberCollapsed(title, collapsed);
  });

  return {
    element,
    // Shows a note (kind 'error', 'note' or 'ok') in the pane's state line; no text hides it.
    setState(kind, text) {
      state.className = `pane-state ${kind}`;
      setText(state, text || '');
      state.hidden = !text;
    },
    // Opens the pane if it was collapsed, and moves the focus to its heading.
    reveal() {
      setCollapsed(false);
      element.scrollIntoView({block: 'start'});
      toggle.focus();
    },
  };
}
