// The logic's last failures, newest first, each with what failed and its error and traceback,
// from GET /logics/{name}/stats. The service keeps them in memory across stops and starts.

import {get, logicPath} from './api.js';
import {el, replaceChildren} from './dom.js';
import {paneSection} from './pane.js';

function when(text) {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text || '' : date.toLocaleString();
}

function failure(f) {
  const what = f.kind === 'handler' && f.topic ? `handler for ${f.topic}` : f.kind;
  return el('li', {},
    el('p', {class: 'failure-head'}, el('span', {class: 'badge status-crashed', text: what}), ' ', el('span', {class: 'meta', text: when(f.ts)})),
    el('pre', {class: 'traceback', text: f.error || ''}));
}

export function failuresPane(ctx) {
  const list = el('ol', {class: 'failures'});
  const note = el('p', {class: 'meta'});
  const pane = paneSection('Failures', note, list);
  let shown = null;

  return {
    element: pane.element,
    column: 'main',
    async update() {
      const result = await get(logicPath(ctx.name, '/stats'));
      if (!result.ok) {
        pane.setState('error', `could not read the failures: ${result.error}`);
        return;
      }
      pane.setState('', '');
      const failures = Array.isArray(result.data.failures) ? result.data.failures : [];
      const key = JSON.stringify(failures);
      if (key === shown) return;
      shown = key;
      note.textContent = failures.length === 0 ? 'No failures since the service started.' : 'The last failures, newest first.';
      replaceChildren(list, failures.map(failure));
    },
  };
}
