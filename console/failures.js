// Reading the failures a logic's stats keep (newest first): identical ones grouped, and why a
// logic that does not run is not running.

import {localTime} from './time_text.js';

// Where a failure (or a test run's call) happened: "handler for TOPIC", or the kind: "timer",
// "on_stop", "start", "crash".
export function failurePlace(f) {
  return f.kind === 'handler' && f.topic ? `handler for ${f.topic}` : f.kind;
}

// Failures of the same kind, topic and error as one group {kind, topic, error, count, first,
// last}, the group failed most recently first.
export function groupFailures(failures) {
  const groups = new Map();
  for (const f of failures) {
    const key = JSON.stringify([f.kind, f.topic || '', f.error || '']);
    const group = groups.get(key);
    if (group) {
      group.count += 1;
      group.first = f.ts;
    } else {
      groups.set(key, {kind: f.kind, topic: f.topic || '', error: f.error || '', count: 1, first: f.ts, last: f.ts});
    }
  }
  return [...groups.values()];
}

const firstLine = (text) => (text || '').split('\n', 1)[0];

// Why a logic with `status` and `stats` is not running: its crash's reason or the error of the
// start that failed, with its time; empty when it runs or was stopped on purpose.
export function notRunningReason(status, stats) {
  const failures = stats && Array.isArray(stats.failures) ? stats.failures : [];
  let failure = null;
  if (status === 'crashed') failure = failures.find((f) => f.kind === 'crash');
  else if (status === 'stopped' && stats && stats.start_failed) failure = failures.find((f) => f.kind === 'start');
  if (!failure) return '';
  const what = failure.kind === 'crash' ? 'crashed' : 'start failed';
  return `${what} ${localTime(failure.ts, '')}: ${firstLine(failure.error)}`;
}
