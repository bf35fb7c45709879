// A time the service wrote (RFC 3339, UTC) as the reader's local date and time; a text that is
// no time is shown as it is, and none as `none`.

export function localTime(text, none = '—') {
  if (!text) return none;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}
