// The panes of a logic's page, in the order they appear in their place.
//
// A pane is made by a function of the page's context {name, refresh()} and gives back
//   {element, place, update(summary, stats)}
// where `place` is 'top-main' (beside the top of the side column), 'top-side', 'wide' (the whole
// width, and right after the script on a narrow window), 'main' or 'side'. A pane that a link
// can open ("#/logics/NAME/failures") also gives its `part` name and `reveal()`.
// The script pane puts `scriptText()`, the editor's text, and `markScript(source, problems)`,
// which marks lines of the script, in the context for the other panes.
// `update` runs at every refresh of the page (every 2 s, and at once after `refresh()`, which
// a pane calls after an action that changes the logic) with the logic's summary from
// GET /logics/{name} and its stats from GET /logics/{name}/stats (null when they could not be
// read); it may return a promise, and the next refresh waits for it. A pane loads what it shows
// in `update`, as often as it needs to (the log every time, the script when the active version
// changes). To add a pane, write it like these and list it here.

import {comparePane} from './pane_compare.js';
import {configPane} from './pane_config.js';
import {deletePane} from './pane_delete.js';
import {failuresPane} from './pane_failures.js';
import {historyPane} from './pane_history.js';
import {logPane} from './pane_log.js';
import {readmePane} from './pane_readme.js';
import {scriptPane} from './pane_script.js';
import {storePane} from './pane_store.js';
import {testPane} from './pane_test.js';
import {versionsPane} from './pane_versions.js';

export const logicPanes = [
  scriptPane, versionsPane, historyPane, logPane,
  testPane, comparePane, failuresPane, configPane,
  storePane, readmePane, deletePane,
];
