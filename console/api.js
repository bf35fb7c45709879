// The admin API as the console calls it. Every call resolves, never throws: {ok, status, data}
// on success, {ok: false, status, error} with the API's own error text on failure, so each
// control can show exactly what went wrong beside itself.

const noAnswer = 'no answer from the service — is it still running?';

export async function call(method, path, body) {
  const init = {method, headers: {}, cache: 'no-store'};
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  let response;
  let text;
  try {
    response = await fetch(path, init);
    text = await response.text();
  } catch {
    return {ok: false, status: 0, error: noAnswer};
  }
  if (!response.ok) {
    const error = text.trim() || `${response.status} ${response.statusText}`.trim();
    return {ok: false, status: response.status, error};
  }
  if (!text || !(response.headers.get('Content-Type') || '').startsWith('application/json')) {
    return {ok: true, status: response.status, data: null};
  }
  try {
    return {ok: true, status: response.status, data: JSON.parse(text)};
  } catch {
    return {ok: false, status: response.status, error: 'the service answered with JSON that does not read'};
  }
}

export const get = (path) => call('GET', path);

// "/logics/NAME" followed by `rest`, the name encoded as one path segment.
export function logicPath(name, rest = '') {
  return `/logics/${encodeURIComponent(name)}${rest}`;
}

// "#/logics/NAME": the console's own address of a logic's page; "#/logics/NAME/PART" that of a
// part of it (its "failures").
export function logicHref(name, part = '') {
  return `#/logics/${encodeURIComponent(name)}${part ? `/${part}` : ''}`;
}
