// The form that creates a logic (POST /logics) and gives it a starter script that subscribes to
// a pattern and logs what arrives, then opens its page. A field the service or the form itself
// finds wrong shows why right under it; any other refusal shows beside Create.

import {call, logicHref, logicPath} from './api.js';
import {actionControl, showOutcome} from './actions.js';
import {el, setText, uniqueId} from './dom.js';

// The service's own rules and words for a name, checked before it is asked.
function nameProblem(name) {
  if (!name) return 'name is required';
  if (/[/\\.]/.test(name)) return 'name must not contain path separators or dots';
  return '';
}

function patternProblem(pattern) {
  if (!pattern) return 'a pattern is required';
  if (/["\\\u0000-\u001f]/.test(pattern)) return 'a pattern may not hold quotes, backslashes or control characters';
  return '';
}

function starterScript(name, description, pattern) {
  const about = description ? `${name}: ${description.replace(/\s+/g, ' ')}` : name;
  return `-- ${about}
-- Logs every envelope on ${pattern}. Try it in the Test pane, then Save.
Korvelund.subscribe("${pattern}", function(env)
    Korvelund.log("received", env.type, env.topic)
end)
`;
}

function field(label, props) {
  const id = uniqueId('field');
  const errorId = `${id}-error`;
  const input = el('input', {id, type: 'text', autocomplete: 'off', spellcheck: 'false', 'aria-describedby': errorId, ...props});
  const error = el('p', {class: 'field-error', id: errorId, role: 'alert', hidden: true});
  return {
    input,
    element: el('div', {class: 'field'}, el('label', {for: id, text: label}), input, error),
    show(text) {
      setText(error, text);
      error.hidden = !text;
      if (text) input.setAttribute('aria-invalid', 'true');
      else input.removeAttribute('aria-invalid');
    },
  };
}

export function newLogicForm({onCancel}) {
  const name = field('Name', {required: true});
  const description = field('Description', {});
  const pattern = field('Pattern it subscribes to', {required: true});
  let patternEdited = false;
  name.input.addEventListener('input', () => {
    if (!patternEdited) pattern.input.value = name.input.value.trim() ? `${name.input.value.trim()}.>` : '';
  });
  pattern.input.addEventListener('input', () => { patternEdited = true; });

  async function create() {
    const values = {name: name.input.value.trim(), description: description.input.value, pattern: pattern.input.value.trim()};
    const problems = {name: nameProblem(values.name), pattern: patternProblem(values.pattern)};
    name.show(problems.name);
    pattern.show(problems.pattern);
    if (problems.name || problems.pattern) {
      (problems.name ? name : pattern).input.focus();
      return {ok: false, status: 0, error: 'see the fields above'};
    }
    const created = await call('POST', '/logics', {name: values.name, description: values.description});
    // The service's refusals of the name (400 and 409) belong to its field.
    if (!created.ok && (created.status === 400 || created.status === 409)) {
      name.show(created.error);
      name.input.focus();
      return {...created, error: 'see the fields above'};
    }
    if (!created.ok) return created;
    const script = starterScript(values.name, values.description, values.pattern);
    const written = await call('PUT', logicPath(values.name, '/script'), {content: script});
    if (!written.ok) return {...written, error: `${values.name} was created, but its starter script was not written: ${written.error}`};
    return {ok: true, status: 201, data: values};
  }

  const submit = actionControl('Create', create, {
    success: (r) => `created ${r.data.name}`,
    after: (r) => { if (r.ok) location.hash = logicHref(r.data.name); },
  });
  const cancel = el('button', {type: 'button', text: 'Cancel', onclick: () => onCancel()});
  const headingId = uniqueId('new-logic');
  const form = el('section', {class: 'new-logic pane', 'aria-labelledby': headingId},
    el('h2', {id: headingId, text: 'New logic'}),
    el('p', {class: 'meta', text: 'Makes its first version, 0.1.0, with a script that logs what arrives on the pattern. It starts when you press Start.'}),
    name.element, description.element, pattern.element,
    el('div', {class: 'controls'}, submit.element, cancel));
  // Enter in a field creates, as in any form; the page itself never submits one.
  form.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.target.tagName !== 'INPUT') return;
    event.preventDefault();
    submit.button.click();
  });
  return {
    element: form,
    focus: () => name.input.focus(),
    reset() {
      for (const f of [name, description, pattern]) {
        f.input.value = '';
        f.show('');
      }
      patternEdited = false;
      showOutcome(submit.slot, '', '');
    },
  };
}
