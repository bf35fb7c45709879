// The sign-in dialog: asks for a token, checks it with GET /whoami, and keeps it once the service
// accepts it. Until then it stays open above the page (a modal dialog, which Esc does not close):
// without a token the page can show nothing.

import {call} from './api.js';
import {el, setText, uniqueId} from './dom.js';
import {keepToken} from './session.js';

let pending = null;

function buildDialog(note, done) {
  const inputId = uniqueId('token');
  const input = el('input', {id: inputId, type: 'password', autocomplete: 'off', spellcheck: 'false'});
  const error = el('p', {class: 'field-error', role: 'alert', hidden: true});
  const submit = el('button', {type: 'button', text: 'Sign in'});
  const headingId = uniqueId('sign-in');
  const dialog = el('dialog', {class: 'sign-in', 'aria-labelledby': headingId},
    el('h2', {id: headingId, text: 'Sign in'}),
    note ? el('p', {class: 'problem', text: note}) : null,
    el('p', {class: 'meta', text: 'This service asks for an access token. The admin token may change everything; the read token may only look. They are in the files that admin_token_file and read_token_file name in the service\'s config.yml.'}),
    el('div', {class: 'field'}, el('label', {for: inputId, text: 'Token'}), input, error),
    el('div', {class: 'controls'}, submit));

  function showError(text) {
    setText(error, text);
    error.hidden = !text;
    if (text) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }

  async function tryToken() {
    const typed = input.value.trim();
    if (!typed) return showError('a token is required');
    submit.disabled = true;
    const result = await call('GET', '/whoami', undefined, {token: typed});
    submit.disabled = false;
    if (!result.ok) {
      showError(result.status === 401 ? 'the service does not accept this token' : result.error);
      input.select();
      return;
    }
    keepToken(typed);
    dialog.close();
    dialog.remove();
    done(result.data.role);
  }

  submit.addEventListener('click', tryToken);
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    tryToken();
  });
  dialog.addEventListener('cancel', (event) => event.preventDefault());
  return dialog;
}

// Shows the dialog, with `note` above it when there is one, unless it is open already; resolves
// to the role of the token the service accepted.
export function signIn(note = '') {
  if (!pending) {
    pending = new Promise((resolve) => {
      const dialog = buildDialog(note, (role) => {
        pending = null;
        resolve(role);
      });
      document.body.append(dialog);
      dialog.showModal();
    });
  }
  return pending;
}
