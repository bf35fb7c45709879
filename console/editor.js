// A code editor made of a plain textarea, which stays the real control (typing, selection,
// undo, screen readers and the keyboard all behave as the browser makes them), with a gutter of
// line numbers beside it and, for Lua, a highlighted copy of the text drawn underneath the
// textarea's transparent letters, scrolled with it.
//
// Tab indents and Shift+Tab outdents. So that the keyboard can still leave the editor, Esc
// followed by Tab (or Shift+Tab) moves the focus instead. Ctrl+S (Cmd+S) calls `onSave`.

import {el, uniqueId} from './dom.js';
import {highlightLua} from './lua_highlight.js';

const indentUnit = '    ';

export function createEditor({label, language = null, onSave = null, rows = 18}) {
  const hintId = uniqueId('editor-hint');
  const gutter = el('pre', {class: 'gutter', 'aria-hidden': 'true'});
  const code = el('code');
  const layer = language ? el('pre', {class: 'layer', 'aria-hidden': 'true'}, code) : null;
  const textarea = el('textarea', {
    class: 'input', spellcheck: 'false', autocapitalize: 'off', autocomplete: 'off', wrap: 'off',
    rows, 'aria-label': label, 'aria-describedby': hintId,
  });
  const hint = el('p', {class: 'hint', id: hintId},
    'Tab indents; Esc then Tab moves on.', onSave ? ' Ctrl+S saves.' : '');
  const element = el('div', {class: `editor${language ? ' highlighted' : ''}`},
    gutter, el('div', {class: 'area'}, layer, textarea));

  let lineCount = 0;
  let frame = 0;
  let tabLeaves = false;

  function syncScroll() {
    gutter.scrollTop = textarea.scrollTop;
    if (layer) {
      layer.scrollTop = textarea.scrollTop;
      layer.scrollLeft = textarea.scrollLeft;
    }
  }

  function render() {
    frame = 0;
    const text = textarea.value;
    const count = text.split('\n').length;
    if (count !== lineCount) {
      lineCount = count;
      gutter.textContent = Array.from({length: count}, (_, i) => String(i + 1)).join('\n');
    }
    // The extra line feed keeps a last, empty line as tall in the copy as in the textarea.
    if (layer) code.replaceChildren(highlightLua(`${text}\n`));
    syncScroll();
  }

  function scheduleRender() {
    if (!frame) frame = requestAnimationFrame(render);
  }

  // execCommand keeps the browser's undo history; setRangeText is the fallback where it is gone.
  function insert(text) {
    if (!document.execCommand('insertText', false, text)) {
      textarea.setRangeText(text, textarea.selectionStart, textarea.selectionEnd, 'end');
      textarea.dispatchEvent(new Event('input', {bubbles: true}));
    }
  }

  // Applies `change` to every line touched by the selection, and keeps those lines selected.
  function changeLines(change) {
    const value = textarea.value;
    const start = value.lastIndexOf('\n', textarea.selectionStart - 1) + 1;
    const end = textarea.selectionEnd;
    const block = value.slice(start, end);
    const changed = change(block);
    if (changed === block) return;
    textarea.setSelectionRange(start, end);
    insert(changed);
    textarea.setSelectionRange(start, start + changed.length);
  }

  function onKeyDown(event) {
    if (event.key === 'Escape') {
      tabLeaves = true;
      return;
    }
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 's' && onSave) {
      event.preventDefault();
      onSave();
      return;
    }
    if (event.key !== 'Tab') {
      if (event.key !== 'Shift') tabLeaves = false;
      return;
    }
    if (tabLeaves || event.ctrlKey || event.altKey || event.metaKey) return;
    event.preventDefault();
    const multiLine = textarea.value.slice(textarea.selectionStart, textarea.selectionEnd).includes('\n');
    if (event.shiftKey) changeLines((block) => block.replace(/^( {1,4}|\t)/gm, ''));
    else if (multiLine) changeLines((block) => block.replace(/^/gm, indentUnit));
    else insert(indentUnit);
  }

  textarea.addEventListener('input', scheduleRender);
  textarea.addEventListener('scroll', syncScroll);
  textarea.addEventListener('keydown', onKeyDown);
  textarea.addEventListener('focus', () => { tabLeaves = false; });

  render();
  return {
    element,
    hint,
    textarea,
    get value() {
      return textarea.value;
    },
    set value(text) {
      textarea.value = text;
      render();
    },
  };
}
