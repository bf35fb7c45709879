// Who the console speaks to the service as. When the service has access tokens, the console asks
// for one once and keeps it in this tab's session storage — never in a cookie, so that no browser
// sends it on its own — and sends it with every call. /whoami tells what it may do: "admin"
// everything, "read" only look; "open" when the service has no tokens. Controls that change
// something carry the class "changes", which the style sheet hides while the role is "read".

const tokenKey = 'korvelund-console-token';
let kept = '';  // the token, also when session storage refuses to hold it
let currentRole = null;
let onRefused = () => {};

export function token() {
  try {
    return sessionStorage.getItem(tokenKey) || kept;
  } catch {
    return kept;
  }
}

export function keepToken(value) {
  kept = value;
  try {
    sessionStorage.setItem(tokenKey, value);
  } catch {
    // Kept for this page only.
  }
}

export function forgetToken() {
  kept = '';
  try {
    sessionStorage.removeItem(tokenKey);
  } catch {
    // Nothing was kept there.
  }
}

// 'admin', 'read' or 'open'; null until the service has said.
export const role = () => currentRole;

export function setRole(value) {
  currentRole = value;
  document.body.classList.toggle('read-only', value === 'read');
}

// Whether the page offers what changes something: not to a reader.
export const mayChange = () => currentRole !== 'read';

// `handler` runs whenever the service answers 401: the page has no token, or not one it accepts.
export function whenRefused(handler) {
  onRefused = handler;
}

export function refused() {
  onRefused();
}
