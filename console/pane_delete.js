// Deleting the logic: its folder with every version, its configuration and its log. It cannot
// be undone, so the button acts only once the logic's name has been typed. The service refuses
// while the logic runs, and says so beside the button; once done, the list is shown.

import {call, logicPath} from './api.js';
import {actionControl} from './actions.js';
import {el, uniqueId} from './dom.js';
import {paneSection} from './pane.js';

export function deletePane(ctx) {
  const id = uniqueId('confirm-delete');
  const typed = el('input', {id, type: 'text', autocomplete: 'off', spellcheck: 'false'});
  const remove = actionControl('Delete logic', () => call('DELETE', logicPath(ctx.name)), {
    success: 'deleted',
    after: (r) => { if (r.ok) location.hash = '#/'; },
    kind: 'danger',
    ariaLabel: `Delete the logic ${ctx.name}`,
  });
  const matches = () => typed.value === ctx.name;
  remove.button.disabled = true;
  typed.addEventListener('input', () => { remove.button.disabled = !matches(); });
  const pane = paneSection('Delete',
    el('p', {class: 'meta', text: 'Removes the logic with all its versions, its configuration and its log. A running logic must be stopped first.'}),
    el('div', {class: 'controls'}, el('label', {for: id}, 'Type ', el('code', {text: ctx.name}), ' to confirm'), typed, remove.element));

  pane.element.classList.add('changes');
  return {element: pane.element, place: 'side', update() {}};
}
