import {append, el} from './dom.js';

// The script API as the editor completes it: every `Korvelund.*` function with its parameters
// and what it gives back, as the README's table of the script API lists them.

const scriptApi = [
  {name: 'Korvelund.subscribe', params: 'pattern, handler', returns: 'nothing', about: 'call handler(env) for each envelope on the pattern'},
  {name: 'Korvelund.unsubscribe', params: 'pattern', returns: 'nothing', about: 'stop receiving the pattern'},
  {name: 'Korvelund.publish', params: 'envelope', returns: 'nothing', about: 'send {type, topic, payload} to the hub'},
  {name: 'Korvelund.emit', params: 'value', returns: 'nothing', about: 'send a change event'},
  {name: 'Korvelund.notify', params: 'notification', returns: 'nothing', about: 'send {level, title, body, link}'},
  {name: 'Korvelund.log', params: '...', returns: 'nothing', about: 'write one tab-separated line to the log'},
  {name: 'Korvelund.config', params: '', returns: 'the configuration table', about: 'config.yml, its other keys in .params'},
  {name: 'Korvelund.now', params: '', returns: 'whole seconds since 1970', about: ''},
  {name: 'Korvelund.now_ms', params: '', returns: 'whole milliseconds since 1970', about: ''},
  {name: 'Korvelund.xid', params: '', returns: 'a new unique id, 20 characters', about: ''},
  {name: 'Korvelund.after', params: 'delay_ms, fn', returns: 'a timer id', about: 'call fn once, after the delay'},
  {name: 'Korvelund.every', params: 'interval_ms, fn', returns: 'a timer id', about: 'call fn at every interval'},
  {name: 'Korvelund.cancel', params: 'id', returns: 'nothing', about: 'cancel a timer'},
  {name: 'Korvelund.store.get', params: 'key', returns: 'the stored value, or nil', about: ''},
  {name: 'Korvelund.store.set', params: 'key, value', returns: 'nothing', about: 'nil removes the key'},
  {name: 'Korvelund.store.keys', params: '', returns: 'the keys, in byte order', about: ''},
];

// The entries whose name starts with `prefix`, in the table's order.
function scriptApiMatches(prefix) {
  return scriptApi.filter((entry) => entry.name.startsWith(prefix));
}

function completion(entry) {
  const text = `${entry.name}()`;
  const about = [entry.returns !== 'nothing' ? `gives ${entry.returns}` : '', entry.about].filter(Boolean).join('; ');
  return {
    text,
    render: (item) => append(item, el('span', {class: 'hint-name', text: `${entry.name}(${entry.params})`}),
      about ? el('span', {class: 'hint-about', text: ` — ${about}`}) : null),
    // The cursor lands between the parentheses when the function takes arguments.
    hint(cm, data) {
      cm.replaceRange(text, data.from, data.to, 'complete');
      if (entry.params) cm.setCursor({line: data.from.line, ch: data.from.ch + text.length - 1});
    },
  };
}

// CodeMirror's hint data for the name being typed before the cursor (every entry when there is
// none), or null when no entry begins with it.
export function completeScriptApi(cm) {
  const cursor = cm.getCursor();
  const typed = /[\w.]*$/.exec(cm.getLine(cursor.line).slice(0, cursor.ch))[0];
  const matches = scriptApiMatches(typed);
  if (matches.length === 0) return null;
  return {list: matches.map(completion), from: {line: cursor.line, ch: cursor.ch - typed.length}, to: cursor};
}
