"""Changing a running logic from the console: a script tried on sample envelopes, saved as a new
version, reloaded, activated and rolled back; the store, the failures and the list's live
figures as a logic receives envelopes through the development hub. Also leaves the screenshots
of the list and of a logic page at 1280×800 and 480 px wide under the artifacts folder."""

import json
import os
import unittest

from harness import ARTIFACTS, ConsoleTest, By, Keys

GREETER = 'Korvelund.subscribe("greet.in", function(env) Korvelund.log("heard", env.payload.name) end)\n'

GREETER_EDITED = """\
Korvelund.subscribe("greet.in", function(env)
    Korvelund.log("greeting", env.payload.name)
    Korvelund.publish({topic = "greet.out", type = "greeting", payload = {text = "hello " .. env.payload.name}})
end)
"""

# Counts what it hears in its store; an envelope asking it to fail raises an error whose text
# would be markup if the page took it as HTML.
COUNTER = """\
local store = Korvelund.store
local function check(env)
    if env.payload.fail then error("<b>refused</b> " .. env.payload.fail) end
end
Korvelund.subscribe("count.in", function(env)
    check(env)
    store.set("count", (store.get("count") or 0) + 1)
    store.set("last", env.payload)
end)
"""


NEEDS_A_LIMIT = """\
local limit = Korvelund.config().params.limit
if not limit then error("no limit set in config.yml") end
"""


class ChangesFromTheConsole(ConsoleTest):
    @classmethod
    def logics(cls, service):
        service.add_logic("greeter", GREETER, config="description: Greets by name\nauto_start: true\n")
        service.add_logic("counter", COUNTER, config="description: Counts into its store\nauto_start: true\n")
        # Its start fails, as the pictures show.
        service.add_logic("alarm", NEEDS_A_LIMIT, config="description: Warns when too hot\nauto_start: true\n")

    # ---- helpers ----

    def open_logic(self, name):
        super().open_logic(name)
        self.wait(lambda d: self.find(".logic-head .badge").text == "running", f"{name} running")

    def publish_until_heard(self, topic, payload):
        """Publishes through the hub once the logic subscribed, so the envelope is delivered."""
        self.wait(lambda d: self.service.publish(topic, payload) >= 1, f"a delivery on {topic}")

    def history_rows(self):
        return [[td.text for td in r.find_elements(By.CSS_SELECTOR, "th, td")]
                for r in self.find_all("tbody tr", self.pane("History"))]

    def screenshot(self, name, width):
        """The window as it shows (`name`.png), and the whole page at that width (`name`-full.png)."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.driver.save_screenshot(os.path.join(ARTIFACTS, f"{name}.png"))
        height = self.driver.execute_script("return document.documentElement.scrollHeight;")
        self.set_size(width, height)
        self.driver.save_screenshot(os.path.join(ARTIFACTS, f"{name}-full.png"))
        self.set_size(width, 800)

    # ---- tests ----

    def test_an_edit_is_tried_saved_as_a_version_reloaded_activated_and_rolled_back(self):
        self.open_logic("greeter")
        script = self.pane("Script")
        self.wait(lambda d: self.editor_text(script) == GREETER, "the running script")
        self.set_editor_text(script, GREETER_EDITED)

        # Tried on a sample envelope: the publish it would send shows, with its log line.
        test = self.pane("Test")
        self.set_editor_text(test, json.dumps([{"type": "data", "topic": "greet.in", "payload": {"name": "Ada"}}]))
        run = self.pane_button(test, "Run test")
        run.click()
        self.assertEqual(self.wait_outcome(run, "ok"), "ran: 1 sent, 0 failed call(s)")
        frames = [json.loads(f.text) for f in self.find_all("pre.frame", test)]
        self.assertEqual([(f["cmd"], f["body"]["topic"], f["body"]["payload"]) for f in frames],
                         [("pub", "greet.out", {"text": "hello Ada"})])
        self.assertIn("greeting\tAda", self.find(".result-list code", test).get_property("textContent"))
        # The test touched nothing: the logic still runs its first version.
        self.assertEqual(self.service.summary("greeter")["running_version"], "1.0.0")

        # Saved (Ctrl+S in the editor) while the logic runs: a new version, which runs only once
        # Reload, offered right beside Save, is pressed.
        save = self.pane_button(script, "Save")
        self.editor_input(script).send_keys(Keys.CONTROL + "s")
        self.assertEqual(self.wait_outcome(save, "ok"), "saved as new version 1.0.0+local.1 — Reload runs it")
        summary = self.service.summary("greeter")
        self.assertEqual((summary["active_version"], summary["running_version"]), ("1.0.0+local.1", "1.0.0"))
        self.wait(lambda d: self.find(".logic-head .pending").is_displayed(), "restart pending")
        self.assertFalse(self.find(".dirty", script).is_displayed())

        reload = self.pane_button(script, "Reload greeter")
        self.assertEqual(reload.find_element(By.XPATH, "../preceding-sibling::span[1]//button").text, "Save")
        reload.click()
        self.assertEqual(self.wait_outcome(reload, "ok"), "reloaded onto the active version")
        self.assertEqual(self.service.summary("greeter")["running_version"], "1.0.0+local.1")
        self.publish_until_heard("greet.in", {"name": "Bo"})
        log = self.find("pre.log")
        self.wait(lambda d: "greeting\tBo" in log.get_property("textContent"), "the new version's log line")

        activate = self.pane_button(self.pane("Versions"), "Activate version 1.0.0")
        activate.click()
        self.assertEqual(self.wait_outcome(activate, "ok"), "active from the next start")

        rollback = self.pane_button(self.pane("History"), "Roll back greeter")
        rollback.click()
        self.assertEqual(self.wait_outcome(rollback, "ok"), "rolled back")
        summary = self.service.summary("greeter")
        self.assertEqual((summary["active_version"], summary["running_version"]), ("1.0.0+local.1", "1.0.0+local.1"))

        # Each step is in the history, newest first; the rollback names the change it undid.
        def steps():
            rows = self.history_rows()
            return [(r[2], r[3]) for r in rows[:3]], rows
        expected = [("1.0.0 → 1.0.0+local.1", None), ("1.0.0+local.1 → 1.0.0", "activate"),
                    ("1.0.0 → 1.0.0+local.1", "fork")]
        self.wait(lambda d: len(self.history_rows()) >= 3 and self.history_rows()[0][3].startswith("rollback"),
                  "the rollback in the history")
        top, rows = steps()
        self.assertEqual([t[0] for t in top], [e[0] for e in expected])
        self.assertEqual(top[1][1], "activate")
        self.assertEqual(top[2][1], "fork")
        activate_number = rows[1][0]
        self.assertEqual(top[0][1], f"rollback (undoes change {activate_number})")

    def test_the_store_pane_shows_what_the_logic_set(self):
        self.open_logic("counter")
        store = self.pane("Store")
        self.publish_until_heard("count.in", {"who": "store-test"})
        self.wait(lambda d: "store-test" in store.text, "the stored envelope payload")
        keys = [dt.text for dt in self.find_all("dt", store)]
        self.assertEqual(keys, ["count", "last"])
        values = {dt.text: json.loads(dd.text) for dt, dd in zip(self.find_all("dt", store), self.find_all("dd", store))}
        self.assertEqual(values["last"], {"who": "store-test"})
        self.assertEqual(values["count"], self.service.api("GET", "/logics/counter/store").json()["count"])
        # Emptying is offered only while the logic is stopped.
        self.assertEqual([b for b in self.find_all(".pane-body button", store) if b.is_displayed()], [])

    def test_a_failure_appears_with_its_traceback_as_text(self):
        self.open_logic("counter")
        failures = self.pane("Failures")
        self.publish_until_heard("count.in", {"fail": "on purpose"})
        item = self.wait(lambda d: self.find_all("ol.failures li", failures), "a failure")[0]
        self.assertEqual(self.find(".badge", item).text, "handler for count.in")
        traceback = self.find("pre.traceback", item).get_property("textContent")
        self.assertIn("<b>refused</b> on purpose", traceback)
        self.assertIn("stack traceback:", traceback)
        self.assertIn("in function 'check'", traceback)
        self.assertEqual(self.find_all("b", failures), [])

    def test_the_list_shows_the_figures_and_sparkline_of_a_logic_receiving_envelopes(self):
        self.open()
        row = lambda: next(r for r in self.find_all("table.logics tbody tr")
                           if r.find_element(By.CSS_SELECTOR, "th a").text == "counter")
        cell = lambda label: self.find(f"td[data-label='{label}']", row()).text
        self.wait(lambda d: cell("Memory").endswith("KiB"), "counter's memory")
        for i in range(6):
            self.publish_until_heard("count.in", {"n": i})
        self.publish_until_heard("count.in", {"fail": "for the list"})
        self.wait(lambda d: int(cell("Errors (1 min)") or 0) >= 1, "the error counted")
        self.assertEqual(cell("Time-outs (1 min)"), "0")
        chart = lambda: self.find("td[data-label='Envelopes (10 min)'] svg.sparkline", row())
        self.wait(lambda d: self.find_all("polyline", chart()), "the sparkline's line")
        highest = int(chart().get_attribute("aria-label").split("highest ")[1].split(",")[0])
        self.assertGreaterEqual(highest, 1)
        # The rate counts whole intervals only: it shows once the current one has ended.
        self.wait(lambda d: cell("Envelopes/s") not in ("—", "0.0"), "a rate above zero", timeout=60)

    def test_screenshots_of_the_list_and_a_logic_page(self):
        self.publish_until_heard("count.in", {"n": "for the picture"})
        self.publish_until_heard("count.in", {"fail": "shown in the picture"})
        for width in (1280, 480):
            with self.subTest(width=width):
                self.set_size(width, 800)
                self.open()
                self.wait(lambda d: len(self.find_all("table.logics tbody tr")) == 3, "the three logics")
                self.wait(lambda d: self.find_all("a.reason:not([hidden])"), "why alarm is not running")
                self.wait(lambda d: self.find_all("svg.sparkline polyline"), "the sparklines")
                self.assert_no_sideways_scroll()
                self.screenshot(f"console-list-{width}", width)
                self.open_logic("counter")
                self.wait(lambda d: self.find_all("ol.failures li"), "the failures")
                self.wait(lambda d: self.find_all("dl.store dt"), "the store")
                test = self.pane("Test")
                self.set_editor_text(test, json.dumps(
                    [{"type": "data", "topic": "count.in", "payload": {"n": 1}},
                     {"type": "data", "topic": "count.in", "payload": {"fail": "in the test"}}]))
                run = self.pane_button(test, "Run test")
                run.click()
                self.assertEqual(self.wait_outcome(run, "ok"), "ran: 0 sent, 1 failed call(s)")
                self.driver.execute_script("window.scrollTo(0, 0);")
                self.assert_no_sideways_scroll()
                self.screenshot(f"console-logic-{width}", width)


if __name__ == "__main__":
    unittest.main()
