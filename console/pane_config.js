// The logic's config.yml, viewed and edited as text. The service checks the YAML before it
// writes; its "invalid YAML: …" shows beside Save. A running logic keeps the configuration it
// started with until its next start.

import {call, get, logicPath} from './api.js';
import {actionControl} from './actions.js';
import {el} from './dom.js';
import {createEditor} from './editor.js';
import {paneSection} from './pane.js';
import {mayChange} from './session.js';

export function configPane(ctx) {
  const dirty = el('span', {class: 'dirty', hidden: true, text: 'unsaved changes'});
  let savedGeneration = null;
  let started = false;

  const editor = createEditor({label: `Configuration of ${ctx.name} (config.yml)`, language: 'yaml', short: true,
    onSave: mayChange() ? () => save.button.click() : null, readOnly: !mayChange()});
  const save = actionControl('Save', async () => {
    const generation = editor.generation();
    const result = await call('PUT', logicPath(ctx.name, '/config'), {content: editor.value});
    if (result.ok) savedGeneration = generation;
    showDirty();
    return result;
  }, {success: 'saved — a running logic uses it from its next start', after: (r) => { if (r.ok) ctx.refresh(); }});
  const revert = actionControl('Revert', () => load(), {success: 'reloaded from the service'});
  const pane = paneSection('Configuration', editor.element,
    el('div', {class: 'controls changes'}, save.element, revert.element, dirty), editor.hint);

  function showDirty() {
    dirty.hidden = savedGeneration === null || editor.isClean(savedGeneration);
  }
  editor.onChange(showDirty);

  async function load() {
    const result = await get(logicPath(ctx.name, '/config'));
    if (!result.ok) {
      pane.setState('error', `could not load config.yml: ${result.error}`);
      return result;
    }
    pane.setState('', '');
    editor.value = result.data.content;
    savedGeneration = editor.generation();
    showDirty();
    return result;
  }

  return {
    element: pane.element,
    place: 'main',
    async update() {
      if (started) return;
      started = true;
      await load();
    },
  };
}
