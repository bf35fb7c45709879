// Two texts side by side, line against line, with the lines that differ marked: removed on the
// left, added on the right (a sign beside each, so the marking does not rest on colour alone).
// Long runs of unchanged lines fold to a few lines of context around each change. The diff
// itself is jsdiff's (Debian's node-diff), embedded as diff.js.

import {diffLines} from './diff.js';
import {el} from './dom.js';

const context = 3;

function linesOf(text) {
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

// Rows of [left, right], each side null or {number, text, changed}, from jsdiff's parts.
function pairRows(parts) {
  const rows = [];
  let left = 1;
  let right = 1;
  for (let i = 0; i < parts.length; i += 1) {
    const part = parts[i];
    if (!part.added && !part.removed) {
      for (const text of linesOf(part.value)) rows.push([{number: left++, text}, {number: right++, text}]);
      continue;
    }
    // A removal followed by an addition is a change: its lines face each other.
    let removed = [];
    let added = [];
    if (part.removed) {
      removed = linesOf(part.value);
      if (parts[i + 1] && parts[i + 1].added) {
        i += 1;
        added = linesOf(parts[i].value);
      }
    } else {
      added = linesOf(part.value);
    }
    for (let k = 0; k < Math.max(removed.length, added.length); k += 1) {
      rows.push([
        k < removed.length ? {number: left++, text: removed[k], changed: true} : null,
        k < added.length ? {number: right++, text: added[k], changed: true} : null,
      ]);
    }
  }
  return rows;
}

function side(cell, sign, label) {
  if (!cell) return [el('td', {class: 'line-number'}), el('td', {class: 'empty-side'})];
  return [
    el('td', {class: 'line-number', text: String(cell.number)}),
    el('td', {class: cell.changed ? `changed ${label}` : null},
      cell.changed ? [el('span', {class: 'sign', 'aria-hidden': 'true', text: sign}), el('span', {class: 'visually-hidden', text: `${label}: `})] : null,
      cell.text),
  ];
}

function folded(count) {
  return el('tr', {class: 'folded'}, el('td', {colspan: '4', text: `… ${count} unchanged line(s) …`}));
}

// A table comparing `before` (left, titled `leftTitle`) with `after` (right), and a sentence
// saying how many lines differ.
export function diffView(before, after, leftTitle, rightTitle) {
  const rows = pairRows(diffLines(before, after));
  const changed = rows.map((r) => Boolean((r[0] && r[0].changed) || (r[1] && r[1].changed)));
  const near = (i) => changed.slice(Math.max(0, i - context), i + context + 1).some(Boolean);
  const body = el('tbody');
  let skipped = 0;
  rows.forEach((row, i) => {
    if (!near(i)) {
      skipped += 1;
      return;
    }
    if (skipped) body.append(folded(skipped));
    skipped = 0;
    body.append(el('tr', {}, side(row[0], '−', 'removed'), side(row[1], '+', 'added')));
  });
  if (skipped) body.append(folded(skipped));
  const removed = rows.filter((r) => r[0] && r[0].changed).length;
  const added = rows.filter((r) => r[1] && r[1].changed).length;
  const summary = removed + added === 0
    ? 'The two are the same.'
    : `${removed} line(s) only on the left, ${added} only on the right.`;
  return el('div', {class: 'diff-result'},
    el('p', {class: 'meta', text: summary}),
    el('div', {class: 'table-wrap'}, el('table', {class: 'diff'},
      el('caption', {class: 'visually-hidden', text: `${leftTitle} against ${rightTitle}`}),
      el('thead', {}, el('tr', {},
        el('th', {scope: 'col', colspan: '2', text: leftTitle}),
        el('th', {scope: 'col', colspan: '2', text: rightTitle}))),
      body)));
}
