// The logic's versions: each with its source, installation time and state, and the buttons to
// make one active (from the next start) or delete it. Rows are kept in place across refreshes,
// so an action's outcome stays beside its button.

import {call, get, logicPath} from './api.js';
import {actionControl, confirmedAction, showOutcome} from './actions.js';
import {el, replaceChildren, setText} from './dom.js';
import {syncRows} from './keyed_rows.js';
import {paneSection} from './pane.js';
import {localTime} from './time_text.js';

function badges(view) {
  const list = [];
  if (view.active) list.push(el('span', {class: 'badge status-active', text: 'active'}));
  if (view.running) list.push(el('span', {class: 'badge status-running', text: 'running'}));
  if (view.immutable) list.push(el('span', {class: 'badge', text: 'from the Hub'}));
  if (view.missing) list.push(el('span', {class: 'badge status-crashed', text: 'folder missing'}));
  if (view.incompatible) list.push(el('span', {class: 'badge status-crashed', text: 'incompatible'}), el('span', {class: 'problem', text: view.incompatible}));
  return list;
}

export function versionsPane(ctx) {
  const tbody = el('tbody');
  const note = el('p', {class: 'meta', hidden: true});
  const table = el('table', {class: 'versions cards'},
    el('caption', {class: 'visually-hidden', text: `Versions of ${ctx.name}`}),
    el('thead', {}, el('tr', {},
      ['Version', 'Source', 'Installed', 'State'].map((h) => el('th', {scope: 'col', text: h})),
      el('th', {scope: 'col', class: 'changes', text: 'Actions'}))),
    tbody);
  const pane = paneSection('Versions', note, el('div', {class: 'table-wrap'}, table));
  const rows = new Map();
  let seenKey;

  const reload = () => load();

  function createRow(version) {
    const activate = actionControl('Activate', () => call('POST', logicPath(ctx.name, `/versions/${encodeURIComponent(version)}/activate`)), {
      success: 'active from the next start', after: (r) => { if (r.ok) ctx.refresh(); }, ariaLabel: `Activate version ${version}`,
    });
    const remove = confirmedAction('Delete', 'Confirm delete', () => call('DELETE', logicPath(ctx.name, `/versions/${encodeURIComponent(version)}`)), {
      after: (r) => {
        if (!r.ok) return;
        pane.setState('ok', `version ${version} deleted`);
        ctx.refresh();
      },
      ariaLabel: `Delete version ${version}`,
      success: 'deleted',
    });
    const cells = {source: el('td', {dataset: {label: 'Source'}}), installed: el('td', {dataset: {label: 'Installed'}}), state: el('td', {dataset: {label: 'State'}})};
    const element = el('tr', {},
      el('th', {scope: 'row', dataset: {label: 'Version'}, text: version}),
      cells.source, cells.installed, cells.state,
      el('td', {class: 'actions changes', dataset: {label: 'Actions'}}, activate.element, remove.element));
    return {element, cells, activate, remove, stateKey: '', wasActive: false};
  }

  function updateRow(row, view) {
    setText(row.cells.source, view.source || '—');
    setText(row.cells.installed, localTime(view.installed_at));
    const stateKey = JSON.stringify([view.active, view.running, view.immutable, view.missing, view.incompatible]);
    if (stateKey !== row.stateKey) {
      row.stateKey = stateKey;
      replaceChildren(row.cells.state, badges(view));
    }
    // The active version cannot be activated again or deleted; nor can the running one be deleted.
    // Only the button goes, so that the outcome of the activation that made it active can be
    // read beside it; it goes when another version takes its place.
    if (row.wasActive && !view.active) showOutcome(row.activate.slot, '', '');
    row.wasActive = Boolean(view.active);
    row.activate.button.hidden = Boolean(view.active);
    row.remove.element.hidden = Boolean(view.active || view.running);
  }

  async function load() {
    const result = await get(logicPath(ctx.name, '/versions'));
    if (!result.ok) {
      pane.setState('error', `could not load the versions: ${result.error}`);
      return;
    }
    const doc = result.data;
    if (doc.layout_error) pane.setState('error', `versions.yml: ${doc.layout_error}`);
    else if (pane.element.querySelector('.pane-state.error')) pane.setState('', '');
    note.hidden = !doc.restart_pending;
    setText(note, doc.restart_pending ? `Running ${doc.running}; ${doc.active} runs from the next start.` : '');
    syncRows(tbody, rows, doc.versions || [], (v) => v.version, createRow, updateRow);
  }

  return {
    element: pane.element,
    place: 'top-side',
    async update(summary) {
      // The listing changes with what the summary shows; reload only then (and after actions).
      const key = JSON.stringify([summary.active_version, summary.running_version, summary.versions, summary.layout_error]);
      if (key === seenKey) return;
      seenKey = key;
      await reload();
    },
  };
}
