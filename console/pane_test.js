// Trying a script on sample envelopes (POST /logics/{name}/test): the script in the editor
// above, or the active version's when the editor holds none, runs in a fresh sandbox of the
// service, and the pane shows what it would have done — the commands it would send, its log
// lines, every call with its error and traceback, and its peak memory. Nothing reaches the hub.

import {call, logicPath} from './api.js';
import {actionControl} from './actions.js';
import {el, replaceChildren, uniqueId} from './dom.js';
import {failurePlace} from './failures.js';
import {createEditor} from './editor.js';
import {paneSection} from './pane.js';
import {scriptProblem} from './script_problems.js';

const sample = `[
    {"type": "data", "topic": "example.topic", "payload": {"value": 1}}
]
`;

// The envelopes as the service wants them, or a sentence saying what is wrong with the text.
function readEnvelopes(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch (e) {
    return {error: `the envelopes are not JSON: ${e.message}`};
  }
  if (!Array.isArray(value)) value = [value];
  if (value.some((v) => v === null || typeof v !== 'object' || Array.isArray(v))) {
    return {error: 'the envelopes must be a JSON object or a list of objects'};
  }
  return {envelopes: value};
}

function pretty(text) {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

function section(title, items, empty, render) {
  return el('div', {class: 'result-part'},
    el('h3', {text: `${title} (${items.length})`}),
    items.length === 0 ? el('p', {class: 'meta', text: empty}) : el('ol', {class: 'result-list'}, items.map((item) => el('li', {}, render(item)))));
}

function callLine(c) {
  return [
    el('span', {class: `badge ${c.ok ? 'status-running' : 'status-crashed'}`, text: c.ok ? 'ok' : 'error'}),
    ` ${failurePlace(c)}, ${c.duration_us} µs`,
    c.ok ? null : el('pre', {class: 'traceback', text: c.error}),
  ];
}

// The script lines the report blames: where it failed to load, and where each failed call was.
function reportProblems(report) {
  const found = report.loaded
    ? (report.calls || []).filter((c) => !c.ok).map((c) => scriptProblem(c.error, `test run, ${failurePlace(c)}`))
    : [scriptProblem(report.error, 'test run, loading')];
  return found.filter(Boolean);
}

function renderReport(report) {
  const parts = [];
  if (!report.loaded) {
    parts.push(el('p', {class: 'problem', text: 'The script did not load:'}), el('pre', {class: 'traceback', text: report.error || ''}));
  }
  if (report.stopped) parts.push(el('p', {class: 'problem', text: `The run was stopped: ${report.stopped}`}));
  if (report.truncated) parts.push(el('p', {class: 'meta', text: 'Only the first part of the results is shown: the run said more.'}));
  parts.push(
    el('p', {class: 'meta', text: `Peak memory ${report.memory_bytes} bytes; subscribed to ${(report.subscriptions || []).join(', ') || 'nothing'}.`}),
    section('Would send', report.sent || [], 'Nothing would be sent.', (frame) => el('pre', {class: 'frame', text: pretty(JSON.stringify(frame))})),
    section('Log', report.log || [], 'Nothing logged.', (line) => el('code', {text: line})),
    section('Calls', report.calls || [], 'No handler or timer ran.', callLine));
  return parts;
}

export function testPane(ctx) {
  const envelopes = createEditor({label: `Sample envelopes for ${ctx.name} (JSON)`, language: 'json', short: true});
  envelopes.value = sample;
  const advanceId = uniqueId('advance');
  const advance = el('input', {id: advanceId, type: 'number', min: '0', step: '100', value: '0', class: 'number'});
  const results = el('div', {class: 'results', 'aria-live': 'polite'});

  const run = actionControl('Run test', async () => {
    const read = readEnvelopes(envelopes.value);
    if (read.error) return {ok: false, status: 0, error: read.error};
    const body = {envelopes: read.envelopes, advance_ms: Math.max(0, Number(advance.value) || 0)};
    const script = ctx.scriptText ? ctx.scriptText() : '';
    if (script) body.script = script;
    const result = await call('POST', logicPath(ctx.name, '/test'), body);
    if (result.ok) {
      replaceChildren(results, renderReport(result.data));
      if (ctx.markScript) ctx.markScript('test', reportProblems(result.data));
    }
    return result;
  }, {success: (r) => {
    const d = r.data;
    if (!d.loaded) return 'ran: the script did not load';
    const failed = (d.calls || []).filter((c) => !c.ok).length;
    return `ran: ${(d.sent || []).length} sent, ${failed} failed call(s)${d.stopped ? ', stopped' : ''}`;
  }});

  const pane = paneSection('Test',
    el('p', {class: 'meta', text: 'Runs the script in the editor above on these envelopes, in a sandbox: nothing reaches the hub.'}),
    envelopes.element, envelopes.hint,
    el('div', {class: 'controls'},
      el('label', {for: advanceId, text: 'Then advance the clock by (ms)'}), advance, run.element),
    results);

  // A test run is a POST, and a reader may only look.
  pane.element.classList.add('changes');
  return {element: pane.element, place: 'main', update() {}};
}
