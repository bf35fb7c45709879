// The list of logics: status (with why a logic is not running, when a start failed or it
// crashed), active and running version, the live figures of stats_columns.js when the service
// has them, Start/Stop and Reload buttons per logic, a filter box and New logic. Refreshed
// every 2 s in place.

import {actionControl} from './actions.js';
import {call, get, logicHref, logicPath} from './api.js';
import {el, replaceChildren, setText, uniqueId} from './dom.js';
import {notRunningReason} from './failures.js';
import {syncRows} from './keyed_rows.js';
import {newLogicForm} from './new_logic_form.js';
import {every} from './poll.js';
import {fetchStats, statsColumns} from './stats_columns.js';
import {statusToggle} from './status_toggle.js';

const refreshMs = 2000;
let savedFilter = '';  // kept while the console is open, across visits to logic pages

function createRow(name, refreshNow) {
  const status = el('span', {class: 'badge'});
  const description = el('span', {class: 'description'});
  const problem = el('span', {class: 'problem', hidden: true});
  const reason = el('a', {class: 'problem reason', href: logicHref(name, 'failures'), hidden: true});
  const active = el('span');
  const pending = el('span', {class: 'pending', hidden: true, text: 'restart pending'});
  const running = el('span');
  const toggle = statusToggle(name, refreshNow);
  const reload = actionControl('Reload', () => call('POST', logicPath(name, '/reload')), {
    success: 'reloaded', after: refreshNow, ariaLabel: `Reload ${name}`,
  });
  const statsCells = statsColumns.map((column) => el('td', {class: 'stats', dataset: {label: column.label}}));
  const element = el('tr', {},
    el('th', {scope: 'row', dataset: {label: 'Name'}}, el('a', {href: logicHref(name), text: name}), description, problem, reason),
    el('td', {dataset: {label: 'Status'}}, status),
    el('td', {dataset: {label: 'Active version'}}, active, pending),
    el('td', {dataset: {label: 'Running version'}}, running),
    statsCells,
    el('td', {class: 'actions changes', dataset: {label: 'Actions'}}, toggle.element, reload.element));
  return {element, name, status, description, problem, reason, active, pending, running, toggle, reload, statsCells,
    text: '', summary: null};
}

function updateRow(row, summary) {
  row.summary = summary;
  setText(row.status, summary.status);
  row.status.className = `badge status-${summary.status}`;
  setText(row.description, summary.description || '');
  setText(row.problem, summary.layout_error || '');
  row.problem.hidden = !summary.layout_error;
  setText(row.active, summary.active_version || '—');
  row.pending.hidden = !summary.restart_pending;
  setText(row.running, summary.running_version || '—');
  row.toggle.setStatus(summary.status);
  // Reload swaps a running logic onto its active version; a stopped one just starts on it.
  if (!row.reload.button.disabled) row.reload.element.hidden = summary.status !== 'running';
  row.text = `${summary.name}\n${summary.description || ''}`.toLowerCase();
}

function showReason(row, stats) {
  const why = row.summary ? notRunningReason(row.summary.status, stats) : '';
  setText(row.reason, why);
  row.reason.hidden = !why;
}

function fillStats(rows, stats) {
  for (const row of rows.values()) {
    const figures = stats.get(row.name);
    showReason(row, figures);
    statsColumns.forEach((column, i) => {
      const value = figures ? column.cell(figures) : '—';
      if (typeof value === 'string') setText(row.statsCells[i], value);
      else replaceChildren(row.statsCells[i], value);
    });
  }
}

export function listPage(view) {
  const filterId = uniqueId('filter');
  const filter = el('input', {id: filterId, type: 'search', autocomplete: 'off', spellcheck: 'false'});
  filter.value = savedFilter;
  const refreshState = el('span', {class: 'refresh-state', role: 'status', 'aria-live': 'polite'});
  const tbody = el('tbody');
  const table = el('table', {class: 'logics cards no-stats'},
    el('caption', {class: 'visually-hidden', text: 'Logics'}),
    el('thead', {}, el('tr', {},
      el('th', {scope: 'col', text: 'Name'}),
      el('th', {scope: 'col', text: 'Status'}),
      el('th', {scope: 'col', text: 'Active version'}),
      el('th', {scope: 'col', text: 'Running version'}),
      statsColumns.map((column) => el('th', {scope: 'col', class: 'stats', text: column.label})),
      el('th', {scope: 'col', class: 'changes', text: 'Actions'}))),
    tbody);
  const empty = el('p', {class: 'empty', hidden: true});
  const create = el('button', {type: 'button', class: 'changes', 'aria-expanded': 'false', text: 'New logic'});
  const form = newLogicForm({onCancel: () => showForm(false)});
  form.element.hidden = true;
  form.element.classList.add('changes');
  function showForm(open) {
    form.element.hidden = !open;
    create.setAttribute('aria-expanded', String(open));
    if (open) form.focus();
    else {
      form.reset();
      create.focus();
    }
  }
  create.addEventListener('click', () => showForm(form.element.hidden));
  view.append(
    el('h1', {tabindex: '-1', text: 'Logics'}),
    el('div', {class: 'toolbar'},
      create,
      el('label', {for: filterId, text: 'Filter'}), filter,
      el('span', {class: 'meta', text: 'Refreshed every 2 s.'}), refreshState),
    form.element,
    el('div', {class: 'table-wrap'}, table),
    empty);

  const rows = new Map();
  let loaded = false;
  let statsRoute = true;  // until the service says it has none; then not asked again on this visit

  function applyFilter() {
    savedFilter = filter.value;
    const wanted = filter.value.trim().toLowerCase();
    let shown = 0;
    for (const row of rows.values()) {
      row.element.hidden = wanted !== '' && !row.text.includes(wanted);
      if (!row.element.hidden) shown += 1;
    }
    empty.hidden = !loaded || shown > 0;
    setText(empty, rows.size === 0 ? 'No logics yet.' : 'No logic matches the filter.');
  }

  async function refresh() {
    const result = await get('/logics');
    if (!result.ok) {
      refreshState.className = 'refresh-state error';
      setText(refreshState, `could not refresh: ${result.error}`);
      return;
    }
    setText(refreshState, '');
    loaded = true;
    const summaries = Array.isArray(result.data) ? result.data : [];
    syncRows(tbody, rows, summaries, (s) => s.name, (name) => createRow(name, () => poller.now()), updateRow);
    applyFilter();
    if (!statsRoute) return;
    const stats = await fetchStats(summaries.map((s) => s.name));
    statsRoute = stats !== null;
    table.classList.toggle('no-stats', !statsRoute);
    if (stats) fillStats(rows, stats);
  }

  filter.addEventListener('input', applyFilter);
  const poller = every(refreshMs, refresh);
  return () => poller.stop();
}
