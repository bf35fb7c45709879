// The line of the script that an error names. Lua names a place in the script as
// "main.lua:6:"; an error text names the place where it was raised first, and a traceback
// follows with the calls that led there.

const place = /\bmain\.lua:(\d+):\s*(.*)/;

// {line, text} for the first place that `error` names, `label` before its message; null when it
// names none.
export function scriptProblem(error, label) {
  const match = place.exec(error || '');
  if (!match) return null;
  return {line: Number(match[1]), text: `${label}: ${match[2]}`};
}
