// Keeps the rows of a table body in step with a list of items by key: rows of new keys are
// made and put in place, rows of gone keys removed, and every row updated where it stands.
// Rows that stay are never moved or rebuilt, so a refresh does not take the focus from a
// button or wipe the outcome shown beside it.

export function syncRows(tbody, rows, items, keyOf, create, update) {
  const keys = new Set(items.map(keyOf));
  for (const [key, row] of rows) {
    if (!keys.has(key)) {
      row.element.remove();
      rows.delete(key);
    }
  }
  let previous = null;
  for (const item of items) {
    const key = keyOf(item);
    let row = rows.get(key);
    if (!row) {
      row = create(key);
      rows.set(key, row);
    }
    const expected = previous ? previous.nextSibling : tbody.firstChild;
    if (row.element !== expected) tbody.insertBefore(row.element, expected);
    update(row, item);
    previous = row.element;
  }
}
