// The logic's last failures from its stats, identical ones grouped with their count and their
// first and last time, the most recent first, each with what failed and its error and
// traceback. The service keeps them in memory across stops and starts. The script lines they
// name are marked in the editor.

import {el, replaceChildren} from './dom.js';
import {failurePlace, groupFailures} from './failures.js';
import {paneSection} from './pane.js';
import {scriptProblem} from './script_problems.js';
import {localTime} from './time_text.js';

function times(group) {
  if (group.count === 1) return localTime(group.last, '');
  return `${group.count} times, first ${localTime(group.first, '')}, last ${localTime(group.last, '')}`;
}

function failureItem(group) {
  return el('li', {},
    el('p', {class: 'failure-head'},
      el('span', {class: 'badge status-crashed', text: failurePlace(group)}), ' ',
      group.count > 1 ? el('span', {class: 'count', text: `×${group.count}`}) : null, ' ',
      el('span', {class: 'meta', text: times(group)})),
    el('pre', {class: 'traceback', text: group.error}));
}

export function failuresPane(ctx) {
  const list = el('ol', {class: 'failures'});
  const note = el('p', {class: 'meta'});
  const pane = paneSection('Failures', note, list);
  let shown = null;

  return {
    element: pane.element,
    place: 'main',
    part: 'failures',
    reveal: pane.reveal,
    update(summary, stats) {
      if (!stats) return;
      const failures = Array.isArray(stats.failures) ? stats.failures : [];
      const key = JSON.stringify(failures);
      if (key === shown) return;
      shown = key;
      const groups = groupFailures(failures);
      note.textContent = failures.length === 0
        ? 'No failures since the service started.'
        : 'The last failures, the most recent first; identical ones once, with their count.';
      replaceChildren(list, groups.map(failureItem));
      if (ctx.markScript) {
        ctx.markScript('failures', groups.map((g) => scriptProblem(g.error, `${failurePlace(g)} failed ${times(g)}`)).filter(Boolean));
      }
    },
  };
}
