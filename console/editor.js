// A code editor: CodeMirror with line numbers, auto-indent, bracket matching and closing,
// search and replace (Ctrl+F, Shift+Ctrl+F), markers at lines with problems, an optional
// completion (Ctrl+Space, and after a "."), a frame the reader can resize and a full-screen
// mode (the button, or F11; Esc leaves it).
//
// Tab indents and Shift+Tab outdents. So that the keyboard can still leave the editor, Esc
// followed by Tab (or Shift+Tab) moves the focus instead. Ctrl+S (Cmd+S) calls `onSave`.
// The editable element is a contenteditable (CodeMirror's input style that screen readers
// read best), labelled with `label` and described by the hint line under the editor.

import {CodeMirror} from './editor_library.js';
import {el, replaceChildren, uniqueId} from './dom.js';

const indentUnit = 4;
const modes = {lua: 'lua', yaml: 'yaml', json: {name: 'javascript', json: true}};

function hintText(complete, onSave) {
  return ['Tab indents; Esc then Tab moves on.', complete ? ' Ctrl+Space completes.' : '',
    ' Ctrl+F finds, Shift+Ctrl+F replaces; F11 or the button goes full screen.', onSave ? ' Ctrl+S saves.' : ''].join('');
}

// The search dialogs' inputs carry a visible label but no accessible name; give them its text.
function labelDialogs(cm) {
  for (const method of ['openDialog', 'openConfirm']) {
    const open = cm[method].bind(cm);
    cm[method] = (...args) => {
      const close = open(...args);
      for (const dialog of cm.getWrapperElement().querySelectorAll('.CodeMirror-dialog')) {
        const label = dialog.querySelector('.CodeMirror-search-label');
        const input = dialog.querySelector('input');
        if (label && input) input.setAttribute('aria-label', label.textContent.replace(/:\s*$/, ''));
      }
      return close;
    };
  }
}

// `complete(cm)` gives CodeMirror's hint data ({list, from, to}) at the cursor, or null.
// `readOnly`: the text can be read, searched and copied, not changed.
export function createEditor({label, language = null, onSave = null, complete = null, short = false, readOnly = false}) {
  const hintId = uniqueId('editor-hint');
  const hint = el('p', {class: 'hint', id: hintId}, readOnly ? 'Read only. Ctrl+F finds; Esc then Tab moves on.' : hintText(complete, onSave));
  const fullScreen = el('button', {type: 'button', class: 'small', 'aria-pressed': 'false', text: 'Full screen',
    'aria-label': `Full screen: ${label}`});
  const frame = el('div', {class: `editor${short ? ' short' : ''}`}, el('div', {class: 'editor-bar'}, fullScreen));
  const problemList = el('ul', {class: 'problems', hidden: true, 'aria-label': `Problems in ${label}`});
  let tabLeaves = false;

  const showCompletion = (cm) => cm.showHint({hint: complete, completeSingle: false});
  const save = () => { if (onSave) onSave(); };
  const cm = CodeMirror(frame, {
    mode: modes[language] || null,
    lineNumbers: true,
    gutters: ['problem-gutter', 'CodeMirror-linenumbers'],
    indentUnit,
    tabSize: indentUnit,
    indentWithTabs: false,
    matchBrackets: true,
    autoCloseBrackets: true,
    readOnly,
    inputStyle: 'contenteditable',
    screenReaderLabel: label,
    spellcheck: false,
    autocorrect: false,
    autocapitalize: false,
    extraKeys: {
      Tab: (cm) => cm.execCommand(cm.somethingSelected() ? 'indentMore' : 'insertSoftTab'),
      'Shift-Tab': (cm) => cm.execCommand('indentLess'),
      'Ctrl-S': save,
      'Cmd-S': save,
      ...(complete ? {'Ctrl-Space': showCompletion} : {}),
      F11: () => toggleFullScreen(),
      Esc: () => (frame.classList.contains('full-screen') ? toggleFullScreen() : CodeMirror.Pass),
    },
  });
  const input = cm.getInputField();
  input.setAttribute('role', 'textbox');
  input.setAttribute('aria-multiline', 'true');
  input.setAttribute('aria-describedby', hintId);
  labelDialogs(cm);

  // After Esc, Tab is the browser's again: CodeMirror leaves an event so marked alone.
  cm.on('keydown', (_, event) => {
    if (event.key === 'Tab' && tabLeaves) event.codemirrorIgnore = true;
    else if (event.key === 'Escape') tabLeaves = true;
    else if (event.key !== 'Shift') tabLeaves = false;
  });
  cm.on('focus', () => { tabLeaves = false; });
  if (complete) {
    cm.on('inputRead', (_, change) => {
      if (change.origin === '+input' && change.text.length === 1 && change.text[0].endsWith('.')) showCompletion(cm);
    });
  }

  function toggleFullScreen() {
    const on = frame.classList.toggle('full-screen');
    document.body.classList.toggle('editor-full-screen', on);
    fullScreen.setAttribute('aria-pressed', String(on));
    cm.refresh();
    cm.focus();
  }
  fullScreen.addEventListener('click', toggleFullScreen);

  // The frame can be resized by dragging its corner; CodeMirror measures itself again then.
  let resizeFrame = 0;
  new ResizeObserver(() => {
    if (!resizeFrame) resizeFrame = requestAnimationFrame(() => { resizeFrame = 0; cm.refresh(); });
  }).observe(cm.getWrapperElement());

  const problems = new Map();  // source -> [{line, text}], lines counted from 1
  let marked = [];             // line handles with a marker

  function goToLine(line) {
    const target = Math.min(Math.max(line - 1, 0), cm.lastLine());
    cm.focus();
    cm.setCursor({line: target, ch: 0});
    cm.scrollIntoView(null, 80);
  }

  function showProblems() {
    const all = [...problems.values()].flat().filter((p) => Number.isInteger(p.line) && p.line > 0);
    const byLine = new Map();
    for (const p of all) {
      const line = Math.min(p.line - 1, cm.lastLine());
      byLine.set(line, [...(byLine.get(line) || []), p.text]);
    }
    cm.operation(() => {
      for (const handle of marked) {
        cm.removeLineClass(handle, 'background', 'problem-line');
        cm.setGutterMarker(handle, 'problem-gutter', null);
      }
      marked = [...byLine].map(([line, texts]) => {
        cm.setGutterMarker(line, 'problem-gutter', el('span', {class: 'problem-marker', title: texts.join('\n'), 'aria-hidden': 'true', text: '●'}));
        return cm.addLineClass(line, 'background', 'problem-line');
      });
    });
    replaceChildren(problemList, all.map((p) => el('li', {},
      el('button', {type: 'button', class: 'link', onclick: () => goToLine(p.line), text: `line ${p.line}`}), ' ', p.text)));
    problemList.hidden = all.length === 0;
  }

  return {
    element: el('div', {class: 'editor-wrap'}, frame, problemList),
    hint,
    cm,
    get value() {
      return cm.getValue();
    },
    // A new text is a new start: nothing to undo back into the previous one.
    set value(text) {
      cm.setValue(text);
      cm.clearHistory();
    },
    // A number naming the text as it is now, for isClean: is the text still the one it named?
    generation: () => cm.changeGeneration(true),
    isClean: (generation) => cm.isClean(generation),
    onChange(listener) {
      cm.on('changes', () => listener());
    },
    // Marks the lines of `list` ({line, text}) as the problems found by `source` ('test',
    // 'failures', ...), replacing what that source marked before.
    setProblems(source, list) {
      problems.set(source, list);
      showProblems();
    },
    goToLine,
    focus: () => cm.focus(),
  };
}
