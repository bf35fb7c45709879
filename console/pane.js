// The frame every pane of a logic page shares: a section with its heading, a line for the
// pane's own state (loading errors and notes), and its content.

import {el, setText, uniqueId} from './dom.js';

export function paneSection(title, ...content) {
  const headingId = uniqueId('pane');
  const state = el('p', {class: 'pane-state', role: 'status', 'aria-live': 'polite', hidden: true});
  const element = el('section', {class: 'pane', 'aria-labelledby': headingId},
    el('h2', {id: headingId, text: title}), state, ...content);
  return {
    element,
    // Shows a note (kind 'error', 'note' or 'ok') in the pane's state line; no text hides it.
    setState(kind, text) {
      state.className = `pane-state ${kind}`;
      setText(state, text || '');
      state.hidden = !text;
    },
  };
}
