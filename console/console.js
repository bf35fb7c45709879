// The console's entry: learns who it is (GET /whoami, signing in first when the service asks for
// a token), then routes by location.hash ("#/" the list, "#/logics/NAME" a logic's page,
// "#/logics/NAME/failures" its failures) and swaps pages, stopping the refreshes of the one it
// leaves. A move within one logic's page keeps the page, and what is typed in it.
//
// A 401 later on (the token was changed on the service) brings the sign-in back above the page;
// signed in again with the same role, the page goes on as it was, unsaved edits included. Sign
// out forgets the token and starts the console afresh.

import {get} from './api.js';
import {el, setText} from './dom.js';
import {listPage} from './list_page.js';
import {logicPage} from './logic_page.js';
import {forgetToken, role, setRole, whenRefused} from './session.js';
import {signIn} from './sign_in.js';

const view = document.getElementById('view');
let current = {leave: null, logic: null, show: null};
let first = true;

function decodeName(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

function notFound() {
  view.append(el('h1', {tabindex: '-1', text: 'Page not found'}), el('p', {}, el('a', {href: '#/', text: 'Back to the logics'})));
  return () => {};
}

function route() {
  if (role() === null) return;  // not signed in yet
  const hash = location.hash || '#/';
  const match = /^#\/logics\/([^/]+)(?:\/(failures))?$/.exec(hash);
  const name = match ? decodeName(match[1]) : null;
  const part = match && match[2] ? match[2] : '';
  if (name !== null && name === current.logic) {
    current.show(part);
    return;
  }
  if (current.leave) current.leave();
  view.replaceChildren();
  current = {leave: null, logic: null, show: null};
  if (hash === '#/') {
    document.title = 'Logics — korvelund-lua';
    current.leave = listPage(view);
  } else if (name) {
    document.title = `${name} — korvelund-lua`;
    const page = logicPage(view, name, part);
    current = {leave: page.leave, logic: name, show: page.show};
  } else {
    document.title = 'Not found — korvelund-lua';
    current.leave = notFound();
  }
  // After a move inside the console, start reading (and tabbing) at the new page's heading.
  if (!first && !part) view.querySelector('h1')?.focus();
  first = false;
}

// The skip link moves the focus without touching the hash, which the routes own.
document.querySelector('.skip')?.addEventListener('click', (event) => {
  event.preventDefault();
  view.focus();
});

const session = document.querySelector('.session');
const roleNames = {admin: 'admin', read: 'read-only'};

function begin(who) {
  setRole(who);
  setText(session.querySelector('.who'), `Signed in: ${roleNames[who] || who}`);
  session.hidden = who === 'open';
  route();
}

async function signInAgain() {
  const before = role();
  const who = await signIn(before ? 'The service no longer accepts the token this page had.' : '');
  if (before === null) begin(who);
  // Another role is another page: the controls it offers differ.
  else if (who !== before) location.reload();
}

session.querySelector('button').addEventListener('click', () => {
  forgetToken();
  location.reload();
});

whenRefused(signInAgain);
window.addEventListener('hashchange', route);

const whoami = await get('/whoami');
if (whoami.ok) begin(whoami.data.role);
// A 401 has opened the sign-in already; anything else leaves nothing to show.
else if (whoami.status !== 401) view.replaceChildren(el('p', {class: 'problem', text: `The console cannot start: ${whoami.error}`}));
