// The script of the active version in the editor. Save keeps the edit without disturbing what
// runs: on a running logic it makes a new version (the active one from then on) and offers
// Reload beside it, which moves the running logic onto it; on a stopped logic it writes the
// active version's script. A version installed from the Hub cannot change, so saving it makes a
// new local version. Lines named by problems elsewhere (a test run, the failures) are marked.

import {call, get, logicPath} from './api.js';
import {actionControl} from './actions.js';
import {el, setText} from './dom.js';
import {createEditor} from './editor.js';
import {paneSection} from './pane.js';
import {completeScriptApi} from './script_api_hints.js';
import {mayChange} from './session.js';

export function scriptPane(ctx) {
  const version = el('p', {class: 'meta'});
  const dirty = el('span', {class: 'dirty', hidden: true, text: 'unsaved changes'});
  let loaded = null;  // {immutable, version} as the service gave it last
  let savedGeneration = null;
  let seenActive;
  let summary = {};

  const editor = createEditor({label: `Script of ${ctx.name}`, language: 'lua', complete: completeScriptApi,
    onSave: mayChange() ? () => save.button.click() : null, readOnly: !mayChange()});
  const save = actionControl('Save', () => saveScript(), {
    success: (r) => (r.data && r.data.version ? savedAsText(r.data.version) : 'saved'),
    after: (r) => { if (r.ok) ctx.refresh(); },
  });
  // A new version from the editor's text; on a running logic that is what Save does already.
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
    el('div', {class: 'controls changes'}, save.element, reload.element, saveNew.element, revert.element, dirty), editor.hint);
  ctx.scriptText = () => editor.value;
  ctx.markScript = (source, problems) => editor.setProblems(source, problems);

  const running = () => summary.status === 'running';
  const isDirty = () => savedGeneration !== null && !editor.isClean(savedGeneration);
  const showDirty = () => { dirty.hidden = !isDirty(); };
  editor.onChange(showDirty);

  function savedAsText(newVersion) {
    return running() ? `saved as new version ${newVersion} — Reload runs it` : `saved as new version ${newVersion}`;
  }

  function showControls() {
    setText(save.button, loaded && loaded.immutable ? 'Save as new version' : 'Save');
    if (loaded) {
      setText(version, loaded.immutable
        ? `Version ${loaded.version}, installed from the Hub: it cannot change, so saving makes a new local version.`
        : `Version ${loaded.version}.`);
    }
    // One button per effect: Save already makes a new version of a Hub-installed or running one.
    saveNew.element.hidden = !loaded || loaded.immutable || running();
    // Reload is offered while the running version is not the active one; its outcome stays.
    if (!reload.button.disabled) reload.button.hidden = !(running() && summary.restart_pending);
  }

  // Keeps the saved text's generation once the service has it, and shows the version saved to.
  function saved(generation, newVersion) {
    savedGeneration = generation;
    if (newVersion) loaded = {version: newVersion, immutable: false};
    showControls();
    showDirty();
  }

  async function saveNewVersion() {
    const generation = editor.generation();
    const result = await call('POST', logicPath(ctx.name, '/versions'), {content: editor.value});
    if (result.ok && result.data && result.data.version) saved(generation, result.data.version);
    return result;
  }

  async function saveScript() {
    if (running()) return saveNewVersion();
    const generation = editor.generation();
    const asNew = loaded && loaded.immutable ? '?as_new_version=1' : '';
    const result = await call('PUT', logicPath(ctx.name, `/script${asNew}`), {content: editor.value});
    if (result.ok) saved(generation, result.data && result.data.version);
    return result;
  }

  async function load() {
    const result = await get(logicPath(ctx.name, '/script'));
    if (!result.ok) {
      pane.setState('error', `could not load the script: ${result.error}`);
      return result;
    }
    pane.setState('', '');
    loaded = {immutable: result.data.immutable === 'true', version: result.data.version};
    editor.value = result.data.content;
    savedGeneration = editor.generation();
    showControls();
    showDirty();
    return result;
  }

  return {
    element: pane.element,
    place: 'top-main',
    async update(next) {
      summary = next;
      showControls();
      if (next.active_version === seenActive) return;
      const first = seenActive === undefined;
      seenActive = next.active_version;
      // A save of ours made that version; the editor holds its text already.
      if (!first && loaded && loaded.version === seenActive) return;
      if (!first && isDirty()) {
        pane.setState('note', `The active version is now ${seenActive || 'none'}; your edits are kept — Revert loads its script.`);
        return;
      }
      await load();
    },
  };
}
