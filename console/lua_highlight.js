// A small Lua 5.1 tokenizer for highlighting: comments (line and long), strings (quoted and
// long brackets of any level), numbers, keywords, the names the service gives scripts, and the
// rest as plain text. It never fails and never drops or adds a character, whatever it is given
// (half-typed code included), because the highlighted copy must line up with the text being
// edited character for character.

const keywords = new Set([
  'and', 'break', 'do', 'else', 'elseif', 'end', 'false', 'for', 'function', 'if', 'in', 'local',
  'nil', 'not', 'or', 'repeat', 'return', 'then', 'true', 'until', 'while',
]);

const builtins = new Set([
  'Korvelund', 'on_tick', 'on_stop', 'self', 'print', 'pairs', 'ipairs', 'next', 'type', 'tostring',
  'tonumber', 'select', 'unpack', 'error', 'assert', 'pcall', 'xpcall', 'setmetatable',
  'getmetatable', 'rawget', 'rawset', 'rawequal', 'string', 'table', 'math',
]);

const numberRe = /0[xX][0-9a-fA-F]*|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d*)?/y;
const nameRe = /[A-Za-z_][A-Za-z0-9_]*/y;
const spaceRe = /\s+/y;

function stickyEnd(re, code, at) {
  re.lastIndex = at;
  return re.test(code) ? re.lastIndex : at;
}

// The level of a long bracket opening at `at` ("[[" is 0, "[==[" is 2), or -1.
function longBracketLevel(code, at) {
  if (code[at] !== '[') return -1;
  let level = 0;
  while (code[at + 1 + level] === '=') level += 1;
  return code[at + 1 + level] === '[' ? level : -1;
}

function longBracketEnd(code, at, level) {
  const closing = `]${'='.repeat(level)}]`;
  const found = code.indexOf(closing, at + level + 2);
  return found < 0 ? code.length : found + closing.length;
}

// A quoted string ends at its closing quote; one left open ends before the line break.
function quotedEnd(code, at) {
  const quote = code[at];
  let i = at + 1;
  while (i < code.length) {
    const c = code[i];
    if (c === '\\') i += 2;
    else if (c === quote) return i + 1;
    else if (c === '\n') return i;
    else i += 1;
  }
  return code.length;
}

function lineEnd(code, at) {
  const found = code.indexOf('\n', at);
  return found < 0 ? code.length : found;
}

function wordType(word) {
  if (keywords.has(word)) return 'keyword';
  if (builtins.has(word)) return 'builtin';
  return 'name';
}

// [{type, text}] whose texts joined give `code` back exactly. Types: comment, string, number,
// keyword, builtin, name, space, op.
export function tokenize(code) {
  const tokens = [];
  let i = 0;
  const take = (type, end) => {
    tokens.push({type, text: code.slice(i, end)});
    i = end;
  };
  while (i < code.length) {
    const c = code[i];
    if (c === '-' && code[i + 1] === '-') {
      const level = longBracketLevel(code, i + 2);
      take('comment', level >= 0 ? longBracketEnd(code, i + 2, level) : lineEnd(code, i));
    } else if (c === '[' && longBracketLevel(code, i) >= 0) {
      take('string', longBracketEnd(code, i, longBracketLevel(code, i)));
    } else if (c === '"' || c === "'") {
      take('string', quotedEnd(code, i));
    } else if (/[0-9]/.test(c) || (c === '.' && /[0-9]/.test(code[i + 1] || ''))) {
      take('number', stickyEnd(numberRe, code, i));
    } else if (/[A-Za-z_]/.test(c)) {
      const end = stickyEnd(nameRe, code, i);
      take(wordType(code.slice(i, end)), end);
    } else if (/\s/.test(c)) {
      take('space', stickyEnd(spaceRe, code, i));
    } else {
      take('op', i + 1);
    }
  }
  return tokens;
}

const plainTypes = new Set(['name', 'space', 'op']);

// The code as DOM nodes: plain text, and <span class="tok-TYPE"> for the highlighted kinds.
export function highlightLua(code) {
  const fragment = document.createDocumentFragment();
  let plain = '';
  for (const token of tokenize(code)) {
    if (plainTypes.has(token.type)) {
      plain += token.text;
      continue;
    }
    if (plain) fragment.append(plain);
    plain = '';
    const span = document.createElement('span');
    span.className = `tok-${token.type}`;
    span.textContent = token.text;
    fragment.append(span);
  }
  if (plain) fragment.append(plain);
  return fragment;
}
