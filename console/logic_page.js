// A logic's page: its heading with status, versions and Start/Stop, then the panes of
// logic_panes.js in two columns (one on a narrow window). The page refreshes every 2 s.

import {get, logicPath} from './api.js';
import {el, setText} from './dom.js';
import {logicPanes} from './logic_panes.js';
import {every} from './poll.js';
import {statusToggle} from './status_toggle.js';

const refreshMs = 2000;

function createHead(name, refreshNow) {
  const status = el('span', {class: 'badge'});
  const versions = el('span', {class: 'meta'});
  const pending = el('span', {class: 'pending', hidden: true, text: 'restart pending'});
  const description = el('p', {class: 'description'});
  const problem = el('p', {class: 'problem', role: 'status', 'aria-live': 'polite', hidden: true});
  const toggle = statusToggle(name, refreshNow);
  const element = el('header', {class: 'logic-head'},
    el('h1', {tabindex: '-1', text: name}),
    el('div', {class: 'facts'}, status, versions, pending, toggle.element),
    description, problem);
  return {
    element,
    update(summary) {
      setText(status, summary.status);
      status.className = `badge status-${summary.status}`;
      const running = summary.running_version ? `, running ${summary.running_version}` : '';
      setText(versions, summary.active_version ? `active ${summary.active_version}${running}` : 'no active version');
      pending.hidden = !summary.restart_pending;
      setText(description, summary.description || '');
      setText(problem, summary.layout_error || '');
      problem.hidden = !summary.layout_error;
      toggle.setStatus(summary.status);
    },
    fail(text) {
      setText(problem, text);
      problem.hidden = false;
    },
  };
}

export function logicPage(view, name) {
  const ctx = {name, refresh: () => poller.now()};
  const head = createHead(name, ctx.refresh);
  const panes = logicPanes.map((make) => make(ctx));
  const column = (which) => el('div', {class: `column ${which}`}, panes.filter((p) => p.column === which).map((p) => p.element));
  view.append(
    el('nav', {class: 'crumbs', 'aria-label': 'Breadcrumb'}, el('a', {href: '#/', text: 'Logics'}), ' / ', name),
    head.element,
    el('div', {class: 'panes'}, column('main'), column('side')));

  const poller = every(refreshMs, async () => {
    const result = await get(logicPath(name));
    if (!result.ok) {
      head.fail(result.status === 404 ? `${result.error} — it may have been deleted` : `could not refresh: ${result.error}`);
      return;
    }
    head.update(result.data);
    await Promise.all(panes.map((pane) => pane.update(result.data)));
  });
  return () => poller.stop();
}
