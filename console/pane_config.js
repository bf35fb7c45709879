// The logic's config.yml, viewed and edited as text. The service checks the YAML before it
// writes; its "invalid YAML: …" shows beside Save. A running logic keeps the configuration it
// started with until its next start.

import {call, get, logicPath} from './api.js';
import {actionControl} from './actions.js';
import {el} from './dom.js';
import {createEditor} from './editor.js';
import {paneSection} from './pane.js';

export function configPane(ctx) {
  const dirty = el('span', {class: 'dirty', hidden: true, text: 'unsaved changes'});
  let saved = null;
  let started = false;

  const editor = createEditor({label: `Configuration of ${ctx.name} (config.yml)`, onSave: () => save.button.click(), rows: 8});
  editor.element.classList.add('short');
  const save = actionControl('Save', async () => {
    const content = editor.value;
    const result = await call('PUT', logicPath(ctx.name, '/config'), {content});
    if (result.ok) saved = content;
    showDirty();
    return result;
  }, {success: 'saved — a running logic uses it from its next start', after: (r) => { if (r.ok) ctx.refresh(); }});
  const revert = actionControl('Revert', () => load(), {success: 'reloaded from the service'});
  const pane = paneSection('Configuration', editor.element,
    el('div', {class: 'controls'}, save.element, revert.element, dirty), editor.hint);

  function showDirty() {
    dirty.hidden = saved === null || editor.value === saved;
  }
  editor.textarea.addEventListener('input', showDirty);

  async function load() {
    const result = await get(logicPath(ctx.name, '/config'));
    if (!result.ok) {
      pane.setState('error', `could not load config.yml: ${result.error}`);
      return result;
    }
    pane.setState('', '');
    saved = result.data.content;
    editor.value = saved;
    showDirty();
    return result;
  }

  return {
    element: pane.element,
    column: 'main',
    async update() {
      if (started) return;
      started = true;
      await load();
    },
  };
}
