// The admin API as the console calls it. Every call resolves, never throws: {ok, status, data}
// on success, {ok: false, status, error} with the API's own error text on failure, so each
// control can show exactly what went wrong beside itself. Each call carries the session's token,
// if it has one; a 401 tells the session, which asks for a token again.

import {refused, token as sessionToken} from './session.js';

const noAnswer = 'no answer from the service — is it still running?';

// `token` tries a token in place of the session's (signing in); its 401 is the caller's alone.
export async function call(method, path, body, {token} = {}) {
  const init = {method, headers: {}, cache: 'no-store'};
  const bearer = token === undefined ? sessionToken() : token;
  if (bearer) init.headers.Authorization = `Bearer ${bearer}`;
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
    if (response.status === 401 && token === undefined) refused();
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
