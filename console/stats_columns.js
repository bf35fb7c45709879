// The list's columns of live figures, filled from GET /logics/{name}/stats. While the service
// answers that route with 404 (one built without it) the columns stay hidden and the list asks
// for nothing more than the summaries.
//
// What the columns read from a logic's stats: `memory_bytes`, and the ring `recent` =
// {interval_seconds, envelopes: [...], errors: [...], timeouts: [...]} of counts per interval
// over the last ten minutes, oldest first, whose last slot is still filling. To add a column,
// add an entry here: `cell(stats)` returns a text or a node.

import {get, logicPath} from './api.js';
import {sparkline} from './sparkline.js';

const dash = '—';

function formatBytes(bytes) {
  if (!Number.isFinite(bytes)) return dash;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
}

// The last minute's slots: as many whole intervals as fit, the filling one included.
function lastMinute(recent, series) {
  const values = recent && Array.isArray(recent[series]) ? recent[series] : null;
  const interval = recent && recent.interval_seconds > 0 ? recent.interval_seconds : 10;
  if (!values || values.length === 0) return null;
  return values.slice(-Math.max(1, Math.round(60 / interval)));
}

function sum(values) {
  return values ? String(values.reduce((total, v) => total + (Number(v) || 0), 0)) : dash;
}

// Envelopes per second over the last minute's complete intervals (the filling one left out).
function perSecond(recent) {
  const values = lastMinute(recent, 'envelopes');
  if (!values || values.length < 2) return dash;
  const complete = values.slice(0, -1);
  const seconds = complete.length * (recent.interval_seconds > 0 ? recent.interval_seconds : 10);
  const rate = complete.reduce((total, v) => total + (Number(v) || 0), 0) / seconds;
  // A trickle of a few envelopes a minute still shows as more than nothing.
  if (rate >= 10) return rate.toFixed(0);
  return rate >= 1 || rate === 0 ? rate.toFixed(1) : rate.toFixed(2);
}

export const statsColumns = [
  {key: 'memory', label: 'Memory', cell: (s) => formatBytes(s.memory_bytes)},
  {key: 'rate', label: 'Envelopes/s', cell: (s) => perSecond(s.recent)},
  {key: 'errors', label: 'Errors (1 min)', cell: (s) => sum(lastMinute(s.recent, 'errors'))},
  {key: 'timeouts', label: 'Time-outs (1 min)', cell: (s) => sum(lastMinute(s.recent, 'timeouts'))},
  {key: 'trend', label: 'Envelopes (10 min)',
    cell: (s) => sparkline(s.recent && s.recent.envelopes, 'envelopes per interval over ten minutes')},
];

// The stats of every logic in `names` as a Map (a logic whose stats did not come is left out),
// or null when the service has no stats route.
export async function fetchStats(names) {
  const stats = new Map();
  if (names.length === 0) return stats;
  const first = await get(logicPath(names[0], '/stats'));
  if (first.status === 404 && first.error === '404 page not found') return null;
  const rest = await Promise.all(names.slice(1).map((name) => get(logicPath(name, '/stats'))));
  [first, ...rest].forEach((result, i) => {
    if (result.ok && result.data) stats.set(names[i], result.data);
  });
  return stats;
}
