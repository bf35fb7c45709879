// The README of the active version, rendered as Markdown without any of its HTML (see
// markdown.js): a version installed from the Hub is not trusted.

import {get, logicPath} from './api.js';
import {el, replaceChildren} from './dom.js';
import {renderMarkdown} from './markdown.js';
import {paneSection} from './pane.js';

export function readmePane(ctx) {
  const article = el('article', {class: 'readme'});
  const pane = paneSection('README', article);
  let seenActive;

  return {
    element: pane.element,
    place: 'side',
    async update(summary) {
      if (summary.active_version === seenActive) return;
      seenActive = summary.active_version;
      const result = await get(logicPath(ctx.name, '/readme'));
      if (!result.ok) {
        pane.setState('error', `could not load the README: ${result.error}`);
        return;
      }
      pane.setState('', '');
      if (!result.data.content) replaceChildren(article, el('p', {class: 'meta', text: 'This version has no README.'}));
      else replaceChildren(article, renderMarkdown(result.data.content));
    },
  };
}
