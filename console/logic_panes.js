// The panes of a logic's page, in the order they appear in their column.
//
// A pane is made by a function of the page's context {name, refresh()} and gives back
//   {element, column: 'main' | 'side', update(summary)}
// The script pane also puts `scriptText()`, the editor's text, in the context for the Test pane.
// `update` runs at every refresh of the page (every 2 s, and at once after `refresh()`, which
// a pane calls after an action that changes the logic) with the logic's summary from
// GET /logics/{name}; it may return a promise, and the next refresh waits for it. A pane loads
// what it shows in `update`, as often as it needs to (the log every time, the script when the
// active version changes). To add a pane, write it like these and list it here.

import {configPane} from './pane_config.js';
import {failuresPane} from './pane_failures.js';
import {historyPane} from './pane_history.js';
import {logPane} from './pane_log.js';
import {readmePane} from './pane_readme.js';
import {scriptPane} from './pane_script.js';
import {storePane} from './pane_store.js';
import {testPane} from './pane_test.js';
import {versionsPane} from './pane_versions.js';

export const logicPanes = [
  scriptPane, testPane, configPane, failuresPane,
  logPane, versionsPane, historyPane, storePane, readmePane,
];
