// The few choices the console remembers in the browser's local storage (which panes are folded,
// whether the log wraps), as JSON. Storage may be refused or hold something else under the key:
// then the choice is not remembered, and everything else works as before.

export function remembered(key, fallback) {
  try {
    const text = localStorage.getItem(key);
    return text === null ? fallback : JSON.parse(text);
  } catch {
    return fallback;
  }
}

export function remember(key, value) {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Not remembered this time.
  }
}
