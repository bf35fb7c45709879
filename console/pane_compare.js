// Comparing two scripts side by side: any two versions, or a version (the running one, by
// default) against the text in the editor, which need not be saved.

import {get, logicPath} from './api.js';
import {actionControl} from './actions.js';
import {el, replaceChildren, uniqueId} from './dom.js';
import {diffView} from './diff_view.js';
import {paneSection} from './pane.js';

const editorChoice = 'editor';

function select(label) {
  const id = uniqueId('compare');
  const element = el('select', {id});
  return {element, label: el('label', {for: id, text: label})};
}

function choiceTitle(value) {
  return value === editorChoice ? 'the editor' : `version ${value}`;
}

export function comparePane(ctx) {
  const left = select('Compare');
  const right = select('with');
  const result = el('div', {class: 'compare-result', 'aria-live': 'polite'});
  let shownKey;

  async function textOf(value) {
    if (value === editorChoice) return {ok: true, text: ctx.scriptText ? ctx.scriptText() : ''};
    const answer = await get(logicPath(ctx.name, `/script?version=${encodeURIComponent(value)}`));
    return answer.ok ? {ok: true, text: answer.data.content} : {ok: false, error: `version ${value}: ${answer.error}`};
  }

  const compare = actionControl('Show differences', async () => {
    const [before, after] = await Promise.all([textOf(left.element.value), textOf(right.element.value)]);
    const failed = [before, after].find((t) => !t.ok);
    if (failed) return {ok: false, status: 0, error: failed.error};
    replaceChildren(result, diffView(before.text, after.text, choiceTitle(left.element.value), choiceTitle(right.element.value)));
    return {ok: true, status: 200, data: null};
  }, {success: 'compared'});

  const pane = paneSection('Compare',
    el('div', {class: 'controls'}, left.label, left.element, right.label, right.element, compare.element),
    result);

  // The choices follow the versions; what was chosen stays chosen while it is there.
  function fillChoices(summary) {
    const versions = summary.versions || [];
    const flags = (v) => [v === summary.running_version ? 'running' : '', v === summary.active_version ? 'active' : '']
      .filter(Boolean).join(', ');
    const options = [[editorChoice, "the editor's text"], ...versions.map((v) => [v, flags(v) ? `${v} (${flags(v)})` : v])];
    const fallbackLeft = summary.running_version || summary.active_version || editorChoice;
    for (const [choice, fallback] of [[left, fallbackLeft], [right, editorChoice]]) {
      const kept = choice.element.value;
      replaceChildren(choice.element, options.map(([value, text]) => el('option', {value, text})));
      choice.element.value = options.some(([value]) => value === kept) ? kept : fallback;
    }
  }

  return {
    element: pane.element,
    place: 'main',
    update(summary) {
      const key = JSON.stringify([summary.versions, summary.running_version, summary.active_version]);
      if (key === shownKey) return;
      shownKey = key;
      fillChoices(summary);
    },
  };
}
