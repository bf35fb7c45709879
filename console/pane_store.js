// The logic's store: every key with its value as JSON, and Empty, which the service allows only
// while the logic is stopped (its refusal shows beside the button).

import {call, get, logicPath} from './api.js';
import {confirmedAction} from './actions.js';
import {el, replaceChildren} from './dom.js';
import {paneSection} from './pane.js';

function valueText(value) {
  const text = JSON.stringify(value, null, 2);
  return text === undefined ? String(value) : text;
}

export function storePane(ctx) {
  const list = el('dl', {class: 'store'});
  const count = el('p', {class: 'meta'});
  const empty = confirmedAction('Empty', 'Confirm empty', () => call('DELETE', logicPath(ctx.name, '/store')), {
    success: 'emptied', after: (r) => { if (r.ok) ctx.refresh(); }, ariaLabel: `Empty the store of ${ctx.name}`,
  });
  empty.element.classList.add('changes');
  const pane = paneSection('Store', el('div', {class: 'controls'}, count, empty.element), list);
  let shown = null;

  return {
    element: pane.element,
    place: 'side',
    async update(summary) {
      // Emptying is for a stopped logic only; while it runs there is no button to press.
      empty.element.hidden = summary.status === 'running';
      const result = await get(logicPath(ctx.name, '/store'));
      if (!result.ok) {
        pane.setState('error', `could not read the store: ${result.error}`);
        return;
      }
      pane.setState('', '');
      const entries = Object.entries(result.data || {});
      const key = JSON.stringify(entries);
      if (key === shown) return;
      shown = key;
      count.textContent = entries.length === 0 ? 'The store is empty.' : `${entries.length} key(s).`;
      replaceChildren(list, entries.flatMap(([name, value]) => [
        el('dt', {text: name}), el('dd', {}, el('pre', {text: valueText(value)}))]));
    },
  };
}
