// CodeMirror 5 and the parts of it the console uses, embedded at build time from Debian's
// libjs-codemirror under flat names (see CMakeLists.txt). They are classic scripts that register
// themselves on the global CodeMirror, so they are imported here in the order they need each
// other, and the editor reaches the library only through this module.

import './codemirror.js';
import './codemirror-lua.js';
import './codemirror-yaml.js';
import './codemirror-javascript.js';
import './codemirror-matchbrackets.js';
import './codemirror-closebrackets.js';
import './codemirror-dialog.js';
import './codemirror-searchcursor.js';
import './codemirror-search.js';
import './codemirror-show-hint.js';

export const CodeMirror = globalThis.CodeMirror;
