// A logic's page: its heading with status (and why it is not running, when a start failed or it
// crashed), versions and Start/Stop, then the panes of logic_panes.js in their places: on a wide
// window two columns, with the log across the whole width below the script; on a narrow one a
// single column, the log right after the script. The page refreshes every 2 s, reading the
// logic's summary and its stats.

import {get, logicPath} from './api.js';
import {el, setText} from './dom.js';
import {notRunningReason} from './failures.js';
import {logicPanes} from './logic_panes.js';
import {every} from './poll.js';
import {statusToggle} from './status_toggle.js';

const refreshMs = 2000;

function createHead(name, refreshNow, showFailures) {
  const status = el('span', {class: 'badge'});
  const versions = el('span', {class: 'meta'});
  const pending = el('span', {class: 'pending', hidden: true, text: 'restart pending'});
  const description = el('p', {class: 'description'});
  const problem = el('p', {class: 'problem', role: 'status', 'aria-live': 'polite', hidden: true});
  const reason = el('button', {type: 'button', class: 'link problem reason', hidden: true, onclick: showFailures});
  const toggle = statusToggle(name, refreshNow);
  toggle.element.classList.add('changes');
  const element = el('header', {class: 'logic-head'},
    el('h1', {tabindex: '-1', text: name}),
    el('div', {class: 'facts'}, status, versions, pending, toggle.element),
    description, problem, reason);
  return {
    element,
    update(summary, stats) {
      setText(status, summary.status);
      status.className = `badge status-${summary.status}`;
      const running = summary.running_version ? `, running ${summary.running_version}` : '';
      setText(versions, summary.active_version ? `active ${summary.active_version}${running}` : 'no active version');
      pending.hidden = !summary.restart_pending;
      setText(description, summary.description || '');
      setText(problem, summary.layout_error || '');
      problem.hidden = !summary.layout_error;
      const why = notRunningReason(summary.status, stats);
      setText(reason, why);
      reason.hidden = !why;
      toggle.setStatus(summary.status);
    },
    fail(text) {
      setText(problem, text);
      problem.hidden = false;
    },
  };
}

// Shows the logic `name` in `view`, then the part `part` of it ("failures") once it has loaded.
// Returns {leave(), show(part)}.
export function logicPage(view, name, part = '') {
  const ctx = {name, refresh: () => poller.now()};
  const head = createHead(name, ctx.refresh, () => show('failures'));
  const panes = logicPanes.map((make) => make(ctx));
  const place = (which) => el('div', {class: `column ${which}`}, panes.filter((p) => p.place === which).map((p) => p.element));
  view.append(
    el('nav', {class: 'crumbs', 'aria-label': 'Breadcrumb'}, el('a', {href: '#/', text: 'Logics'}), ' / ', name),
    head.element,
    el('div', {class: 'panes'}, place('top-main'), place('top-side'), place('wide'), place('main'), place('side')));

  let wanted = part;
  let loaded = false;
  function show(which) {
    wanted = which;
    const target = panes.find((p) => p.part === which);
    if (!loaded || !target) return;
    wanted = '';
    target.reveal();
  }

  const poller = every(refreshMs, async () => {
    const [result, stats] = await Promise.all([get(logicPath(name)), get(logicPath(name, '/stats'))]);
    if (!result.ok) {
      head.fail(result.status === 404 ? `${result.error} — it may have been deleted` : `could not refresh: ${result.error}`);
      return;
    }
    const figures = stats.ok ? stats.data : null;
    head.update(result.data, figures);
    await Promise.all(panes.map((pane) => pane.update(result.data, figures)));
    loaded = true;
    if (wanted) show(wanted);
  });
  return {leave: () => poller.stop(), show};
}
