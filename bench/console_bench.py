#!/usr/bin/python3
"""The console's keystroke latency in headless Chromium, for `make bench`:

    console_bench.py SERVICE DEVHUB OUTPUT.json

Opens the page of a logic whose script has 5,000 lines (and one of 200) in the real console of
the real service, places the cursor mid-script and types real key presses into the script
editor, one at a time as a person types. A key's latency is the time from the start of its
keydown event's dispatch until the editor has updated its display and the browser has laid the
page out again: what stands between a key and a frame that can show it, paint aside. The same
keys typed into a plain textarea holding the same 5,000 lines, in the same page, are the
reference. Writes the medians and 95th percentiles per case as JSON; progress goes to standard
error.
"""

import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))

KEYS = 100          # measured per case and round, after the warm-up
WARM_UP = 10
ROUNDS = 3

# A logic as people write it, repeated to the wanted length: handlers, tables, strings, loops.
BLOCK = """\
Korvelund.subscribe("sensors.{n}.temperature", function(env)
    local value = env.payload.value or 0
    local limits = {{low = 5, high = 30, name = "room {n}"}}
    if value > limits.high then
        Korvelund.notify({{level = "warning", title = "too hot", body = limits.name .. " at " .. value}})
    elseif value < limits.low then
        for i = 1, 3 do
            Korvelund.log("cold", i, value)
        end
    end
    Korvelund.store.set("last.{n}", {{value = value, at = Korvelund.now()}})
end)
-- room {n} ends here
"""


def script_of(lines):
    text = ""
    n = 0
    while text.count("\n") < lines:
        text += BLOCK.format(n=n)
        n += 1
    return "\n".join(text.split("\n")[:lines]) + "\n"


# Installs the probes once per page: the editor's (keydown to its display updated, laid out) and
# the plain textarea's (keydown to its input handled, laid out).
PROBE = """
const cm = document.querySelector('section.pane .CodeMirror').CodeMirror;
const area = document.createElement('textarea');
area.id = 'bench-reference';
area.rows = 20;
area.cols = 80;
area.value = cm.getValue();
document.querySelector('main').prepend(area);
window.benchTimes = {editor: [], textarea: []};
let start = 0;
const began = () => { start = performance.now(); };
const ended = (which, layOut) => {
  if (!start) return;
  layOut.getBoundingClientRect();
  window.benchTimes[which].push(performance.now() - start);
  start = 0;
};
cm.getWrapperElement().addEventListener('keydown', began, true);
cm.on('update', () => ended('editor', cm.display.lineDiv));
area.addEventListener('keydown', began, true);
area.addEventListener('input', () => ended('textarea', area));
cm.focus();
cm.setCursor({line: Math.floor(cm.lineCount() / 2), ch: 8});
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def figures(samples):
    return {"p50_ms": statistics.median(samples), "p95_ms": percentile(samples, 95), "keys": len(samples)}


def type_keys(element, count):
    """One key per command, so that a key is handled before the next is sent, as a person types."""
    for i in range(count):
        element.send_keys("abcdefghij"[i % 10])


def measure(harness, driver, service, name):
    """Keystroke times (ms) in the script editor and in the reference textarea of one page."""
    driver.get(service.url(hash_path=f"#/logics/{name}"))
    harness.wait_until(lambda: driver.execute_script(
        "const e = document.querySelector('section.pane .CodeMirror');"
        "return e && e.CodeMirror.lineCount() > 10;"), "the script in the editor")
    driver.execute_script(PROBE)
    editor = driver.execute_script(
        "return document.querySelector('section.pane .CodeMirror').CodeMirror.getInputField();")
    type_keys(editor, WARM_UP + KEYS)
    area = driver.execute_script("const a = document.getElementById('bench-reference');"
                                 "a.focus(); a.setSelectionRange(a.value.length / 2, a.value.length / 2); return a;")
    type_keys(area, WARM_UP + KEYS)
    times = driver.execute_script("return window.benchTimes;")
    return times["editor"][WARM_UP:], times["textarea"][WARM_UP:]


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    os.environ["KL_SERVICE_BINARY"] = os.path.abspath(argv[1])
    os.environ["KL_DEVHUB_BINARY"] = os.path.abspath(argv[2])
    import harness  # after the binaries are named: it reads them when imported

    service = harness.Service()
    driver = None
    try:
        service.add_logic("lines5000", script_of(5000))
        service.add_logic("lines200", script_of(200))
        service.start()
        driver = harness.open_chromium(service.folder)
        samples = {"editor_5000": [], "textarea_5000": [], "editor_200": []}
        for round_number in range(1, ROUNDS + 1):
            print(f"console bench: round {round_number} of {ROUNDS}", file=sys.stderr)
            editor, textarea = measure(harness, driver, service, "lines5000")
            samples["editor_5000"] += editor
            samples["textarea_5000"] += textarea
            samples["editor_200"] += measure(harness, driver, service, "lines200")[0]
        with open(argv[3], "w", encoding="utf-8") as out:
            json.dump({case: figures(values) for case, values in samples.items()}, out)
    finally:
        if driver:
            driver.quit()
        service.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
