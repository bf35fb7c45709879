// Markdown for READMEs, rendered straight into DOM nodes. A README may come from a version
// installed from the Hub and is not trusted: HTML in it is shown as the text it is, links are
// kept only when they go to http, https or mailto addresses, and images are named, not loaded.
// Covered: ATX and setext headings, paragraphs, emphasis, code spans, fenced and indented code,
// block quotes, nested lists, pipe tables, rules, links, autolinks and hard line breaks.

import {el} from './dom.js';

const fenceRe = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const headingRe = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const ruleRe = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const quoteRe = /^ {0,3}> ?(.*)$/;
const itemRe = /^( {0,3})([-*+]|\d{1,9}[.)])([ \t]+(.*)|)$/;
const tableRuleRe = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
const setextRe = /^ {0,3}(=+|-+)[ \t]*$/;

const isBlank = (line) => /^[ \t]*$/.test(line);
const indentOf = (line) => line.length - line.trimStart().length;

// Whether `line` begins a block that ends a paragraph.
function startsBlock(line) {
  return fenceRe.test(line) || headingRe.test(line) || ruleRe.test(line) || quoteRe.test(line) ||
    (itemRe.test(line) && !isBlank(line.replace(itemRe, '$4')));
}

export function renderMarkdown(source) {
  const lines = source.replace(/\r\n?/g, '\n').split('\n')
    .map((line) => line.replace(/^\t+/, (tabs) => '    '.repeat(tabs.length)));
  const fragment = document.createDocumentFragment();
  renderBlocks(lines, fragment);
  return fragment;
}

function renderBlocks(lines, out) {
  let i = 0;
  while (i < lines.length) {
    if (isBlank(lines[i])) {
      i += 1;
      continue;
    }
    i = renderBlock(lines, i, out);
  }
}

// Renders the block that begins at line `i` and returns the index of the line after it.
function renderBlock(lines, i, out) {
  const line = lines[i];
  let m;
  if ((m = fenceRe.exec(line)) && !(m[1][0] === '`' && m[2].includes('`'))) return fencedCode(lines, i, m[1], out);
  if ((m = headingRe.exec(line))) {
    out.append(inlineInto(el(`h${Math.min(m[1].length + 2, 6)}`), m[2] || ''));
    return i + 1;
  }
  if (ruleRe.test(line)) {
    out.append(el('hr'));
    return i + 1;
  }
  if (quoteRe.test(line)) return blockQuote(lines, i, out);
  if (itemRe.test(line)) return list(lines, i, out);
  if (indentOf(line) >= 4) return indentedCode(lines, i, out);
  if (line.includes('|') && i + 1 < lines.length && tableRuleRe.test(lines[i + 1]) && lines[i + 1].includes('-')) {
    return table(lines, i, out);
  }
  return paragraph(lines, i, out);
}

function fencedCode(lines, i, fence, out) {
  const closing = new RegExp(`^ {0,3}${fence[0] === '`' ? '`' : '~'}{${fence.length},}[ \\t]*$`);
  const body = [];
  let j = i + 1;
  while (j < lines.length && !closing.test(lines[j])) body.push(lines[j++]);
  out.append(el('pre', {}, el('code', {text: body.join('\n')})));
  return j + 1;
}

function indentedCode(lines, i, out) {
  const body = [];
  let j = i;
  while (j < lines.length && (isBlank(lines[j]) || indentOf(lines[j]) >= 4)) body.push(lines[j++].slice(4));
  while (body.length && isBlank(body[body.length - 1])) body.pop();
  out.append(el('pre', {}, el('code', {text: body.join('\n')})));
  return j;
}

function blockQuote(lines, i, out) {
  const inner = [];
  let j = i;
  let m;
  while (j < lines.length && (m = quoteRe.exec(lines[j]))) {
    inner.push(m[1]);
    j += 1;
  }
  const quote = el('blockquote');
  renderBlocks(inner, quote);
  out.append(quote);
  return j;
}

function paragraph(lines, i, out) {
  const text = [lines[i].trim()];
  let j = i + 1;
  while (j < lines.length && !isBlank(lines[j])) {
    const setext = setextRe.exec(lines[j]);
    if (setext) {
      out.append(inlineInto(el(setext[1][0] === '=' ? 'h3' : 'h4'), text.join('\n')));
      return j + 1;
    }
    if (startsBlock(lines[j])) break;
    text.push(lines[j].replace(/^[ \t]+/, ''));
    j += 1;
  }
  out.append(inlineInto(el('p'), text.join('\n')));
  return j;
}

const isOrdered = (marker) => /\d/.test(marker);

function list(lines, i, out) {
  const first = itemRe.exec(lines[i]);
  const ordered = isOrdered(first[2]);
  const node = el(ordered ? 'ol' : 'ul');
  if (ordered && parseInt(first[2], 10) !== 1) node.setAttribute('start', String(parseInt(first[2], 10)));
  let j = i;
  let m;
  while (j < lines.length && (m = itemRe.exec(lines[j])) && isOrdered(m[2]) === ordered) {
    const gap = m[3].length - (m[4] || '').length;
    const contentIndent = m[1].length + m[2].length + (gap >= 1 && gap <= 4 ? gap : 1);
    const body = [m[4] || ''];
    j += 1;
    while (j < lines.length) {
      const line = lines[j];
      if (isBlank(line)) {
        let k = j;
        while (k < lines.length && isBlank(lines[k])) k += 1;
        if (k < lines.length && indentOf(lines[k]) >= contentIndent) {
          for (; j < k; j += 1) body.push('');
          continue;
        }
        break;
      }
      if (indentOf(line) >= contentIndent) body.push(line.slice(contentIndent));
      else if (itemRe.test(line) || startsBlock(line)) break;
      else body.push(line.trim());
      j += 1;
    }
    const item = el('li');
    renderBlocks(body, item);
    // A tight item holds its text directly, not in a paragraph of its own.
    if (item.childNodes.length === 1 && item.firstChild.nodeName === 'P') item.replaceChildren(...item.firstChild.childNodes);
    node.append(item);
    let k = j;
    while (k < lines.length && isBlank(lines[k])) k += 1;
    if (k < lines.length && (m = itemRe.exec(lines[k])) && isOrdered(m[2]) === ordered) j = k;
  }
  out.append(node);
  return j;
}

function splitRow(line) {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|') && !row.endsWith('\\|')) row = row.slice(0, -1);
  return row.split(/(?<!\\)\|/).map((cell) => cell.trim().replace(/\\\|/g, '|'));
}

function table(lines, i, out) {
  const head = splitRow(lines[i]);
  const aligns = splitRow(lines[i + 1]).map((cell) => {
    if (cell.startsWith(':') && cell.endsWith(':')) return 'center';
    if (cell.endsWith(':')) return 'right';
    return cell.startsWith(':') ? 'left' : null;
  });
  const cell = (tag, text, column) => {
    const node = inlineInto(el(tag), text);
    if (aligns[column]) node.className = `align-${aligns[column]}`;
    return node;
  };
  const thead = el('thead', {}, el('tr', {}, head.map((text, c) => cell('th', text, c))));
  const tbody = el('tbody');
  let j = i + 2;
  while (j < lines.length && !isBlank(lines[j]) && lines[j].includes('|')) {
    const cells = splitRow(lines[j]);
    tbody.append(el('tr', {}, head.map((_, c) => cell('td', cells[c] || '', c))));
    j += 1;
  }
  out.append(el('div', {class: 'table-scroll'}, el('table', {}, thead, tbody)));
  return j;
}

// ---- inline text ----

const escapable = /[!-/:-@[-`{-~]/;

function inlineInto(node, text) {
  renderInline(text, node);
  return node;
}

// Only absolute http, https and mailto addresses become links; anything else (javascript:,
// data:, and relative paths, which would point into the admin API) does not.
export function safeHref(url) {
  try {
    const parsed = new URL(url.trim());
    return ['http:', 'https:', 'mailto:'].includes(parsed.protocol) ? parsed.href : null;
  } catch {
    return null;
  }
}

function link(label, url) {
  const href = safeHref(url);
  if (!href) return inlineInto(el('span', {class: 'link-off', title: url}), label);
  return inlineInto(el('a', {href, rel: 'noopener noreferrer', target: '_blank'}), label);
}

// "[label](url "title")" from `at`: {label, url, end}, or null.
function parseLink(text, at) {
  let depth = 0;
  let j = at;
  for (; j < text.length; j += 1) {
    if (text[j] === '\\') j += 1;
    else if (text[j] === '[') depth += 1;
    else if (text[j] === ']' && --depth === 0) break;
  }
  if (j >= text.length || text[j + 1] !== '(') return null;
  const m = /^\(\s*(<[^>\n]*>|(?:[^\s()]|\([^\s()]*\))*)(?:\s+("[^"]*"|'[^']*'|\([^)]*\)))?\s*\)/.exec(text.slice(j + 1));
  if (!m) return null;
  const url = m[1].startsWith('<') ? m[1].slice(1, -1) : m[1];
  return {label: text.slice(at + 1, j), url, end: j + 1 + m[0].length};
}

// The index of the closing `delim` of emphasis opened before `from`, or -1.
function closingDelimiter(text, from, delim) {
  for (let k = text.indexOf(delim, from); k >= 0; k = text.indexOf(delim, k + 1)) {
    if (k === from || /\s/.test(text[k - 1])) continue;
    if (delim[0] === '_' && /[A-Za-z0-9]/.test(text[k + delim.length] || '')) continue;
    return k;
  }
  return -1;
}

function renderInline(text, out) {
  let plain = '';
  const flush = () => {
    if (plain) out.append(plain);
    plain = '';
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    const rest = text.slice(i);
    let m;
    if (c === '\\' && text[i + 1] === '\n') {
      flush();
      out.append(el('br'));
      i += 2;
    } else if (c === '\\' && escapable.test(text[i + 1] || '')) {
      plain += text[i + 1];
      i += 2;
    } else if (c === '`') {
      const run = /^`+/.exec(rest)[0];
      const close = new RegExp(`(?<!\`)${run}(?!\`)`).exec(text.slice(i + run.length));
      if (!close) {
        plain += run;
        i += run.length;
        continue;
      }
      let code = text.slice(i + run.length, i + run.length + close.index).replace(/\n/g, ' ');
      if (/^ .*[^ ].* $/.test(code)) code = code.slice(1, -1);
      flush();
      out.append(el('code', {text: code}));
      i += run.length + close.index + run.length;
    } else if (c === '!' && text[i + 1] === '[' && (m = parseLink(text, i + 1))) {
      flush();
      out.append(el('span', {class: 'image-off', title: m.url, text: `[image: ${m.label}]`}));
      i = m.end;
    } else if (c === '[' && (m = parseLink(text, i))) {
      flush();
      out.append(link(m.label, m.url));
      i = m.end;
    } else if (c === '<' && (m = /^<((?:https?:\/\/|mailto:)[^\s<>]+)>/.exec(rest))) {
      flush();
      out.append(link(m[1], m[1]));
      i += m[0].length;
    } else if ((c === '*' || c === '_') && (m = emphasis(text, i))) {
      flush();
      out.append(inlineInto(el(m.strong ? 'strong' : 'em'), m.inner));
      i = m.end;
    } else if (c === '\n' && / {2,}$/.test(plain)) {
      plain = plain.replace(/ +$/, '');
      flush();
      out.append(el('br'));
      i += 1;
    } else {
      plain += c;
      i += 1;
    }
  }
  flush();
}

function emphasis(text, i) {
  const c = text[i];
  if (c === '_' && /[A-Za-z0-9]/.test(text[i - 1] || '')) return null;
  const strong = text[i + 1] === c;
  const delim = strong ? c + c : c;
  const from = i + delim.length;
  if (from >= text.length || /\s/.test(text[from])) return null;
  const close = closingDelimiter(text, from, delim);
  if (close < 0) return strong ? emphasisSingle(text, i) : null;
  return {strong, inner: text.slice(from, close), end: close + delim.length};
}

// "**a*" and the like: fall back to a single delimiter.
function emphasisSingle(text, i) {
  const from = i + 1;
  if (/\s/.test(text[from])) return null;
  const close = closingDelimiter(text, from, text[i]);
  return close < 0 ? null : {strong: false, inner: text.slice(from, close), end: close + 1};
}
