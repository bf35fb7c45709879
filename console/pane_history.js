// Every change of the active version, newest first, and Rollback, which takes back the newest
// change (reloading a running logic onto the earlier version).

import {call, get, logicPath} from './api.js';
import {actionControl} from './actions.js';
import {el, replaceChildren} from './dom.js';
import {paneSection} from './pane.js';
import {localTime} from './time_text.js';

function row(entry, number) {
  const change = entry.from ? `${entry.from} → ${entry.to}` : entry.to;
  const reason = entry.undoes ? `${entry.reason} (undoes change ${entry.undoes})` : entry.reason;
  return el('tr', {},
    el('td', {dataset: {label: '#'}, text: String(number)}),
    el('td', {dataset: {label: 'When'}, text: localTime(entry.ts)}),
    el('th', {scope: 'row', dataset: {label: 'Version'}, text: change}),
    el('td', {dataset: {label: 'Reason'}, text: reason}));
}

export function historyPane(ctx) {
  const tbody = el('tbody');
  const table = el('table', {class: 'history cards'},
    el('caption', {class: 'visually-hidden', text: `History of ${ctx.name}`}),
    el('thead', {}, el('tr', {}, ['#', 'When', 'Version', 'Reason'].map((h) => el('th', {scope: 'col', text: h})))),
    tbody);
  const rollback = actionControl('Rollback', () => call('POST', logicPath(ctx.name, '/rollback')), {
    success: 'rolled back', after: (r) => { if (r.ok) ctx.refresh(); },
    ariaLabel: `Roll back ${ctx.name}`,
  });
  const pane = paneSection('History',
    el('div', {class: 'controls changes'}, rollback.element),
    el('p', {class: 'hint changes', text: 'Rollback takes back the newest change; a running logic is reloaded onto the earlier version.'}),
    el('div', {class: 'table-wrap'}, table));
  let shown = null;

  return {
    element: pane.element,
    place: 'top-side',
    async update() {
      const result = await get(logicPath(ctx.name, '/history'));
      if (!result.ok) {
        pane.setState('error', `could not load the history: ${result.error}`);
        return;
      }
      pane.setState('', '');
      const entries = Array.isArray(result.data) ? result.data : [];
      const key = JSON.stringify(entries);
      if (key === shown) return;
      shown = key;
      // The service lists the newest first; the numbers count from the oldest (1), as `undoes` does.
      if (entries.length === 0) replaceChildren(tbody, el('tr', {}, el('td', {colspan: '4', class: 'empty', text: 'No changes recorded.'})));
      else replaceChildren(tbody, entries.map((entry, i) => row(entry, entries.length - i)));
    },
  };
}
