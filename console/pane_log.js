// The end of the logic's log, followed live. While the reader is at the bottom, new lines
// scroll into view; scrolling up pauses that (so a line being read stays put), and coming back
// to the bottom, or pressing Follow, resumes it. Long lines run on (to scroll sideways) or wrap,
// as the reader last chose.

import {get, logicPath} from './api.js';
import {el, setText} from './dom.js';
import {paneSection} from './pane.js';
import {remember, remembered} from './remembered.js';

const tailPieces = 501;  // the last 500 lines, each ended by a line feed
const wrapKey = 'korvelund-console-log-wrap';

export function logPane(ctx) {
  const log = el('pre', {class: 'log', tabindex: '0', role: 'log', 'aria-label': `Log of ${ctx.name}`});
  const state = el('span', {class: 'meta'});
  const follow = el('button', {type: 'button', hidden: true, text: 'Follow'});
  const wrap = el('button', {type: 'button', class: 'small', text: 'Wrap lines'});
  const pane = paneSection('Log', el('div', {class: 'controls'}, state, follow, wrap), log);
  const setWrap = (on) => {
    log.classList.toggle('wrapped', on);
    wrap.setAttribute('aria-pressed', String(on));
  };
  setWrap(remembered(wrapKey, false) === true);
  wrap.addEventListener('click', () => {
    const on = !log.classList.contains('wrapped');
    setWrap(on);
    remember(wrapKey, on);
  });
  let following = true;
  let content = null;
  let truncated = false;

  const atBottom = () => log.scrollHeight - log.scrollTop - log.clientHeight <= 4;
  const toBottom = () => { log.scrollTop = log.scrollHeight; };

  function showState() {
    follow.hidden = following;
    if (content === '') return setText(state, 'Nothing logged yet.');
    const scope = truncated ? 'the last 500 lines' : 'the whole log';
    setText(state, following ? `Following ${scope}.` : `Paused at your place in ${scope} — scroll to the end or press Follow.`);
  }

  log.addEventListener('scroll', () => {
    const now = atBottom();
    if (now !== following) {
      following = now;
      showState();
    }
  });
  follow.addEventListener('click', () => {
    following = true;
    toBottom();
    showState();
  });

  return {
    element: pane.element,
    place: 'wide',
    async update() {
      const result = await get(logicPath(ctx.name, `/logs?tail=${tailPieces}`));
      if (!result.ok) {
        pane.setState('error', `could not read the log: ${result.error}`);
        return;
      }
      pane.setState('', '');
      truncated = Boolean(result.data.truncated);
      if (result.data.content !== content) {
        content = result.data.content;
        log.textContent = content;
        if (following) toBottom();
      }
      showState();
    },
  };
}
