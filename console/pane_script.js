// The script of the active version in the editor, with Save. A version installed from the Hub
// cannot change; saving it makes a new local version, which becomes the active one. A save
// while the logic runs is refused by the service, and its answer shows beside the button.

import {call, get, logicPath} from './api.js';
import {actionControl} from './actions.js';
import {el, setText} from './dom.js';
import {createEditor} from './editor.js';
import {paneSection} from './pane.js';

export function scriptPane(ctx) {
  const version = el('p', {class: 'meta'});
  const dirty = el('span', {class: 'dirty', hidden: true, text: 'unsaved changes'});
  let loaded = null;  // {content, immutable, version} as the service gave it last
  let seenActive;

  const editor = createEditor({label: `Script of ${ctx.name}`, language: 'lua', onSave: () => save.button.click()});
  const save = actionControl('Save', () => saveScript(), {
    success: (r) => (r.data && r.data.version ? `saved as new version ${r.data.version}` : 'saved'),
    after: (r) => { if (r.ok) ctx.refresh(); },
  });
  // A new version from the editor's text works while the logic runs; Reload then moves the
  // running logic onto it without stopping it.
  const saveNew = actionControl('Save as new version', () => saveNewVersion(), {
    success: (r) => `saved as new version ${r.data.version}, now active`,
    after: (r) => { if (r.ok) ctx.refresh(); },
  });
  const reload = actionControl('Reload', () => call('POST', logicPath(ctx.name, '/reload')), {
    success: 'reloaded onto the active version',
    after: (r) => { if (r.ok) ctx.refresh(); },
    ariaLabel: `Reload ${ctx.name}`,
  });
  const revert = actionControl('Revert', () => load(), {success: 'reloaded from the service'});
  const pane = paneSection('Script', version, editor.element,
    el('div', {class: 'controls'}, save.element, saveNew.element, reload.element, revert.element, dirty), editor.hint);
  ctx.scriptText = () => editor.value;

  const isDirty = () => loaded !== null && editor.value !== loaded.content;
  const showDirty = () => { dirty.hidden = !isDirty(); };
  editor.textarea.addEventListener('input', showDirty);

  function showVersion() {
    if (!loaded) return setText(version, '');
    setText(version, loaded.immutable
      ? `Version ${loaded.version}, installed from the Hub: it cannot change, so saving makes a new local version.`
      : `Version ${loaded.version}.`);
    setText(save.button, loaded.immutable ? 'Save as new version' : 'Save');
    // A Hub-installed version's Save already makes a new version; one such button is enough.
    saveNew.element.hidden = loaded.immutable;
  }

  async function saveNewVersion() {
    const content = editor.value;
    const result = await call('POST', logicPath(ctx.name, '/versions'), {content});
    if (result.ok && result.data && result.data.version) {
      loaded = {content, version: result.data.version, immutable: false};
      showVersion();
      showDirty();
    }
    return result;
  }

  async function saveScript() {
    const content = editor.value;
    const asNew = loaded && loaded.immutable ? '?as_new_version=1' : '';
    const result = await call('PUT', logicPath(ctx.name, `/script${asNew}`), {content});
    if (result.ok) {
      loaded = {...(loaded || {}), content};
      if (result.data && result.data.version) loaded = {...loaded, version: result.data.version, immutable: false};
      showVersion();
      showDirty();
    }
    return result;
  }

  async function load() {
    const result = await get(logicPath(ctx.name, '/script'));
    if (!result.ok) {
      pane.setState('error', `could not load the script: ${result.error}`);
      return result;
    }
    pane.setState('', '');
    loaded = {content: result.data.content, immutable: result.data.immutable === 'true', version: result.data.version};
    editor.value = loaded.content;
    showVersion();
    showDirty();
    return result;
  }

  return {
    element: pane.element,
    column: 'main',
    async update(summary) {
      if (summary.active_version === seenActive) return;
      const first = seenActive === undefined;
      seenActive = summary.active_version;
      if (!first && isDirty()) {
        pane.setState('note', `The active version is now ${seenActive || 'none'}; your edits are kept — Revert loads its script.`);
        return;
      }
      await load();
    },
  };
}
