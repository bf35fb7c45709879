"""A logic's whole life in the console: created from the list with a starter script, started,
compared across versions, failing and telling why, and deleted, driven in headless Chromium and
checked against the admin API and the files."""

import os
import unittest

from harness import ConsoleTest, By, Keys

NEVER_LOADS = 'error("never loads")\n'
FIXED = 'Korvelund.subscribe("fixed.in", function(env) end)\n'
FAILS_ON_BAD = 'Korvelund.subscribe("group.in", function(env)\n    error("bad input")\nend)\n'


class Lifecycle(ConsoleTest):
    @classmethod
    def logics(cls, service):
        service.add_logic("keeper", FIXED)
        service.add_logic("nostart", NEVER_LOADS, config="auto_start: true\n")
        service.add_logic("grouped", FAILS_ON_BAD, config="auto_start: true\n")
        service.add_logic("compared", "a\nb\nc\n", versions={"1.1.0": "a\nB\nc\n"})

    def list_row(self, name):
        return self.wait(lambda d: next((r for r in self.find_all("table.logics tbody tr")
                                         if r.find_element(By.CSS_SELECTOR, "th a").text == name), None),
                         f"the row of {name}")

    def field_error(self, label):
        field = self.wait(lambda d: next((f for f in self.find_all(".new-logic .field")
                                          if self.find("label", f).text == label), None), f"the field {label}")
        error = self.find(".field-error", field)
        return self.find("input", field), (error.text if error.is_displayed() else "")

    def test_a_logic_is_created_from_the_list_started_and_deleted_from_its_page(self):
        self.open()
        self.button("New logic").click()
        name, _ = self.field_error("Name")
        self.assertEqual(self.focused(), name)
        create = self.button("Create")

        # Each refusal shows at the name field, the service's own included.
        for typed, expected in (("", "name is required"),
                                ("bad.name", "name must not contain path separators or dots"),
                                ("keeper", "a logic named keeper already exists")):
            with self.subTest(name=typed):
                name.clear()
                name.send_keys(typed)
                create.click()
                self.wait(lambda d: self.field_error("Name")[1] == expected, f"the error {expected!r}")
                self.assertEqual(name.get_attribute("aria-invalid"), "true")
        self.assertEqual(self.service.api("GET", "/logics/bad.name").status, 404)

        name.clear()
        name.send_keys("fresh")
        self.field_error("Description")[0].send_keys("Made in the page")
        self.assertEqual(self.field_error("Pattern it subscribes to")[0].get_property("value"), "fresh.>")
        name.send_keys(Keys.ENTER)
        self.wait(lambda d: self.find("main h1").text == "fresh", "the new logic's page")
        summary = self.service.summary("fresh")
        self.assertEqual((summary["status"], summary["description"], summary["active_version"]),
                         ("stopped", "Made in the page", "0.1.0"))
        script = self.service.api("GET", "/logics/fresh/script").json()["content"]
        self.assertIn('Korvelund.subscribe("fresh.>", function(env)', script)
        self.wait(lambda d: self.editor_text(self.pane("Script")) == script, "the starter script in the editor")

        # The starter script runs as it is: it logs what arrives.
        start = self.button("Start fresh")
        start.click()
        self.assertEqual(self.wait_outcome(start, "ok"), "started")
        self.wait(lambda d: self.service.publish("fresh.hello", {}) >= 1, "a delivery to fresh")
        log = self.find("pre.log")
        self.wait(lambda d: "received\tdata\tfresh.hello" in log.get_property("textContent"), "the logged envelope")

        # Delete acts only once the name is typed, and not while the logic runs.
        delete_pane = self.pane("Delete")
        delete = self.pane_button(delete_pane, "Delete the logic fresh")
        confirm = self.find("input", delete_pane)
        confirm.send_keys("fres")
        self.assertFalse(delete.is_enabled())
        confirm.send_keys("h")
        delete.click()
        self.assertEqual(self.wait_outcome(delete, "error"), "logic is running — stop it before deleting")
        self.button("Stop fresh").click()
        self.wait(lambda d: self.service.summary("fresh")["status"] == "stopped", "fresh stopped")
        delete.click()
        self.wait(lambda d: self.find("main h1").text == "Logics", "the list after the delete")
        self.assertEqual(self.service.api("GET", "/logics/fresh").status, 404)
        self.assertFalse(os.path.exists(self.service.logic_dir("fresh")))
        self.wait(lambda d: "fresh" not in [r.find_element(By.CSS_SELECTOR, "th a").text
                                            for r in self.find_all("table.logics tbody tr")], "fresh gone from the list")

    def test_a_failed_start_shows_its_reason_in_the_list_until_a_start_succeeds(self):
        self.open()
        reason = self.wait(lambda d: next((a for a in self.find_all("a.reason", self.list_row("nostart"))
                                           if a.is_displayed()), None), "the reason nostart is not running")
        self.assertEqual(self.find(".badge", self.list_row("nostart")).text, "stopped")
        self.assertRegex(reason.text, r"^start failed .+: load script: main\.lua:1: never loads$")
        self.assertEqual(reason.value_of_css_property("color"), "rgba(164, 14, 38, 1)")  # the error colour

        # The link opens the page at the failure.
        reason.click()
        self.wait(lambda d: self.find("main h1").text == "nostart", "the page of nostart")
        failures = self.pane("Failures")
        self.wait(lambda d: self.focused().text == "Failures", "the focus on the failures")
        self.assertIn("main.lua:1: never loads", self.find("pre.traceback", failures).get_property("textContent"))
        head_reason = self.find(".logic-head .reason")
        self.assertTrue(head_reason.text.startswith("start failed "))

        # Fixed and started, then stopped on purpose: no reason any more.
        self.assertEqual(self.service.api("PUT", "/logics/nostart/script", {"content": FIXED}).status, 204)
        self.button("Start nostart").click()
        self.wait(lambda d: not head_reason.is_displayed(), "the reason gone once it runs")
        self.button("Stop nostart").click()
        self.wait(lambda d: self.service.summary("nostart")["status"] == "stopped", "nostart stopped")
        self.open()
        self.wait(lambda d: self.find(".badge", self.list_row("nostart")).text == "stopped", "nostart listed as stopped")
        self.wait(lambda d: self.find_all("td.stats", self.list_row("nostart"))[0].text != "", "the row's figures")
        self.assertFalse(self.find("a.reason", self.list_row("nostart")).is_displayed())

    def test_identical_failures_are_grouped_with_their_count_and_times(self):
        self.open_logic("grouped")
        for _ in range(3):
            self.wait(lambda d: self.service.publish("group.in", {}) >= 1, "a delivery to grouped")
        failures = self.pane("Failures")
        self.wait(lambda d: "×3" in failures.text, "three failures in one group")
        items = self.find_all("ol.failures li", failures)
        self.assertEqual(len(items), 1)
        self.assertRegex(self.find(".meta", items[0]).text, r"^3 times, first .+, last .+$")

    def test_a_comparison_marks_the_changed_line(self):
        self.open_logic("compared")
        compare = self.pane("Compare")
        selects = self.find_all("select", compare)
        self.wait(lambda d: len(self.find_all("option", selects[0])) == 3, "the versions to choose from")
        self.driver.execute_script("arguments[0].value = '1.0.0'; arguments[1].value = '1.1.0';", *selects)
        button = self.pane_button(compare, "Show differences")
        button.click()
        self.wait_outcome(button, "ok")

        def changed(side):
            return [td.get_property("textContent") for td in self.find_all(f"table.diff td.{side}", compare)]
        self.assertEqual(changed("removed"), ["−removed: b"])
        self.assertEqual(changed("added"), ["+added: B"])
        self.assertEqual(self.find(".diff-result p", compare).text, "1 line(s) only on the left, 1 only on the right.")

        # By default the active version against the editor, unsaved edits included.
        self.open_logic("compared")
        self.wait(lambda d: self.editor_text(self.pane("Script")) == "a\nb\nc\n", "the script")
        self.set_editor_text(self.pane("Script"), "a\nb\nc\nd\n")
        compare = self.pane("Compare")
        button = self.pane_button(compare, "Show differences")
        button.click()
        self.wait_outcome(button, "ok")
        self.assertEqual(changed("added"), ["+added: d"])
        self.assertEqual(changed("removed"), [])


if __name__ == "__main__":
    unittest.main()
