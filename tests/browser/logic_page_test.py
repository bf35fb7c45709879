"""A logic's page in the console: its editors, versions, log and README, driven in headless
Chromium and checked against what the admin API then says."""

import os
import unittest

from harness import ConsoleTest, By, Keys

ECHO_SCRIPT = """\
Korvelund.subscribe("page.log", function(env)
    for i = 1, (env.payload.lines or 1) do
        Korvelund.log("said", env.payload.text, i)
    end
end)
"""

HOSTILE_README = """\
# Hostile readme

Some *emphasis* and `code`.

<img src=x onerror="window.__readmeRan = 'img'">

<script>window.__readmeRan = 'script'</script>

[a link](javascript:window.__readmeRan='link') and [a good one](https://example.org/docs)
"""


class LogicPage(ConsoleTest):
    @classmethod
    def logics(cls, service):
        service.add_logic("editor", "-- first\n", config="description: Edited in the page\nauto_start: false\n",
                          readme=HOSTILE_README)
        service.add_logic("talker", ECHO_SCRIPT, config="auto_start: true\n")
        service.add_logic("versioned", "-- one\n", versions={"1.1.0": "-- one point one\n", "2.0.0": "-- two\n"})
        service.add_logic("frozen", "-- from the hub\n", hub_installed=("1.0.0",))
        service.add_logic("typo", "-- fine\n", config="description: [unclosed\n")

    def editor_of(self, pane):
        """Waits for the pane's editor to hold the text the service gave, and gives that text."""
        return self.wait(lambda d: self.editor_text(pane), "the editor's text")

    def line_numbers(self, pane):
        return [n.text for n in self.find_all(".CodeMirror-linenumber", pane) if n.text]

    def test_a_script_edited_and_saved_is_the_script_of_the_logic(self):
        self.open_logic("editor")
        script = self.pane("Script")
        self.assertEqual(self.editor_of(script), "-- first\n")
        self.assertEqual(self.line_numbers(script), ["1", "2"])

        edited = 'local greeting = "hello"\n-- second\nKorvelund.log(greeting)\n'
        self.set_editor_text(script, edited)
        self.wait(lambda d: self.find(".dirty", script).is_displayed(), "the unsaved-changes note")
        self.assertEqual(self.line_numbers(script), ["1", "2", "3", "4"])
        # Lua is highlighted: keywords and strings marked.
        self.assertEqual([s.text for s in self.find_all(".cm-keyword", script)], ["local"])
        self.assertEqual([s.text for s in self.find_all(".cm-string", script)], ['"hello"'])

        save = self.pane_button(script, "Save")
        save.click()
        self.assertEqual(self.wait_outcome(save, "ok"), "saved")
        self.assertEqual(self.service.api("GET", "/logics/editor/script").json()["content"], edited)
        self.assertFalse(self.find(".dirty", script).is_displayed())

    def test_a_refused_action_shows_the_apis_error_beside_its_control(self):
        self.open_logic("editor")
        config = self.pane("Configuration")
        before = self.service.api("GET", "/logics/editor/config").json()["content"]
        self.editor_of(config)
        self.set_editor_text(config, "description: [unclosed\n")
        save = self.pane_button(config, "Save")
        save.click()
        message = self.wait_outcome(save, "error")
        self.assertTrue(message.startswith("invalid YAML: "), message)
        self.assertEqual(self.service.api("GET", "/logics/editor/config").json()["content"], before)

        # An error stays beside its button while a success elsewhere fades away; the next outcome
        # beside the same controls takes its place.
        run = self.pane_button(self.pane("Test"), "Run test")
        run.click()
        self.wait_outcome(run, "ok")
        self.wait(lambda d: not self.outcome_of(run).is_displayed(), "the success faded")
        self.assertTrue(self.outcome_of(save).is_displayed())
        revert = self.pane_button(config, "Revert")
        revert.click()
        self.assertEqual(self.wait_outcome(revert, "ok"), "reloaded from the service")
        self.assertEqual(self.outcome_of(save).get_property("textContent"), "")

    def test_a_valid_configuration_is_saved_as_written(self):
        self.open_logic("editor")
        config = self.pane("Configuration")
        written = "# kept as typed\ndescription: Renamed from the page\nauto_start: false\n"
        self.editor_of(config)
        self.set_editor_text(config, written)
        save = self.pane_button(config, "Save")
        save.click()
        self.wait_outcome(save, "ok")
        self.assertEqual(self.service.api("GET", "/logics/editor/config").json()["content"], written)
        self.wait(lambda d: self.find(".logic-head .description").text == "Renamed from the page",
                  "the new description in the page's head")

    def test_a_configuration_that_does_not_load_shows_why_and_is_mended_in_its_pane(self):
        self.open_logic("typo")
        problem = self.find(".logic-head .problem")
        self.wait(lambda d: problem.text.startswith("config.yml: yaml: line "), "the configuration's error in the head")
        config = self.pane("Configuration")
        self.editor_of(config)
        self.assertEqual(self.editor_text(config), "description: [unclosed\n")
        self.set_editor_text(config, "description: Mended in the page\nauto_start: false\n")
        save = self.pane_button(config, "Save")
        save.click()
        self.wait_outcome(save, "ok")
        self.wait(lambda d: not problem.is_displayed(), "the error gone from the page's head")
        self.assertNotIn("layout_error", self.service.summary("typo"))

    def test_the_log_pane_follows_what_the_logic_writes(self):
        self.open_logic("talker")
        log = self.find("pre.log")
        # Korvelund.log separates its values with tabs; compare words.
        logged = lambda: " ".join(log.get_property("textContent").split())
        self.service.publish("page.log", {"text": "first-visible-line"})
        self.wait(lambda d: "said first-visible-line 1" in logged(), "the logged line in the log pane")

        # Enough lines to scroll; the pane follows them to the end.
        self.service.publish("page.log", {"text": "filler", "lines": 200})
        self.wait(lambda d: "said filler 200" in logged(), "the filler lines")
        at_bottom = "const l = arguments[0]; return l.scrollHeight - l.scrollTop - l.clientHeight <= 4;"
        self.wait(lambda d: d.execute_script(at_bottom, log), "the log scrolled to its end")

        # Scrolled up by the reader, it stays where it is while lines arrive, and offers Follow.
        self.driver.execute_script("arguments[0].scrollTop = 0;", log)
        follow = self.wait(lambda d: next((b for b in self.find_all("button", self.pane("Log"))
                                           if b.text == "Follow" and b.is_displayed()), None), "the Follow button")
        self.service.publish("page.log", {"text": "while-reading"})
        self.wait(lambda d: "said while-reading 1" in logged(), "the line read later")
        self.assertEqual(self.driver.execute_script("return arguments[0].scrollTop;", log), 0)

        follow.click()
        self.wait(lambda d: d.execute_script(at_bottom, log), "the log back at its end")
        self.assertFalse(follow.is_displayed())

    def test_a_readme_with_html_is_shown_as_text_and_runs_nothing(self):
        self.open_logic("editor")
        readme = self.find("article.readme", self.pane("README"))
        self.wait(lambda d: "Hostile readme" in readme.text, "the README")
        self.assertIn('<img src=x onerror="window.__readmeRan = \'img\'">', readme.text)
        self.assertIn("<script>window.__readmeRan = 'script'</script>", readme.text)
        self.assertEqual(self.find_all("img, script, iframe", readme), [])
        self.assertEqual(self.find("h3", readme).text, "Hostile readme")
        self.assertEqual(self.find("em", readme).text, "emphasis")
        links = [a.get_attribute("href") for a in self.find_all("a", readme)]
        self.assertEqual(links, ["https://example.org/docs"])
        self.assertIsNone(self.driver.execute_script("return window.__readmeRan ?? null;"))

    def test_versions_are_activated_and_deleted_from_their_table(self):
        self.open_logic("versioned")
        versions = self.pane("Versions")
        script = self.pane("Script")
        self.wait(lambda d: self.editor_text(script) == "-- one\n", "the script of 1.0.0")

        activate = self.pane_button(versions, "Activate version 1.1.0")
        activate.click()
        self.assertEqual(self.wait_outcome(activate, "ok"), "active from the next start")
        self.assertEqual(self.service.summary("versioned")["active_version"], "1.1.0")
        # The page follows: the script shown is now that of the new active version.
        self.wait(lambda d: self.editor_text(script) == "-- one point one\n", "the script of 1.1.0")
        self.wait(lambda d: not activate.is_displayed(), "1.1.0 shown as active, with nothing to activate")

        delete = self.pane_button(versions, "Delete version 1.0.0")
        delete.click()
        self.assertEqual(delete.text, "Confirm delete")  # nothing is deleted by one press
        self.assertIn("1.0.0", self.service.summary("versioned")["versions"])
        delete.click()
        self.wait(lambda d: [r.find_element(By.TAG_NAME, "th").text for r in self.find_all("tbody tr", versions)]
                  == ["1.1.0", "2.0.0"], "the table without 1.0.0")
        self.assertEqual(self.service.summary("versioned")["versions"], ["1.1.0", "2.0.0"])
        self.assertFalse(os.path.exists(os.path.join(self.service.logic_dir("versioned"), "1.0.0")))

    def test_a_hub_installed_script_is_saved_as_a_new_local_version(self):
        self.open_logic("frozen")
        script = self.pane("Script")
        self.editor_of(script)
        save = self.pane_button(script, "Save as new version")
        self.set_editor_text(script, "-- changed locally\n")
        save.click()
        self.assertEqual(self.wait_outcome(save, "ok"), "saved as new version 1.0.0+local.1")
        summary = self.service.summary("frozen")
        self.assertEqual(summary["active_version"], "1.0.0+local.1")
        self.assertEqual(self.service.api("GET", "/logics/frozen/script").json()["content"], "-- changed locally\n")
        self.wait(lambda d: any(r.find_element(By.TAG_NAME, "th").text == "1.0.0+local.1"
                                for r in self.find_all("tbody tr", self.pane("Versions"))), "the new version's row")
        self.assertEqual(save.text, "Save")  # the new version is local, so it changes in place

    def test_usable_with_the_keyboard_alone(self):
        self.open()
        box = self.find("input[type=search]")
        box.click()
        box.clear()
        box.send_keys("editor", Keys.TAB)
        focused = lambda: self.driver.switch_to.active_element
        self.assertEqual((focused().tag_name, focused().text), ("a", "editor"))
        self.assertEqual(focused().value_of_css_property("outline-style"), "solid")  # the focus shows
        focused().send_keys(Keys.ENTER)
        self.wait(lambda d: self.find("main h1").text == "editor", "the logic's page")
        self.assertEqual(focused().tag_name, "h1")  # reading starts at the new page

        # In the editor Tab indents; Esc then Tab moves on to the next control.
        script = self.pane("Script")
        before = self.editor_of(script)
        self.editor_input(script).click()
        self.driver.execute_script("arguments[0].CodeMirror.setCursor(0, 0);", self.editor(script))
        focused().send_keys(Keys.TAB)
        self.assertEqual(self.editor_text(script), "    " + before)
        focused().send_keys(Keys.ESCAPE, Keys.TAB)
        self.assertEqual((focused().tag_name, focused().text), ("button", "Save"))
        self.assertEqual(focused().value_of_css_property("outline-style"), "solid")

    def test_works_from_localhost(self):
        self.open_logic("editor", host="localhost")
        config = self.pane("Configuration")
        current = self.editor_of(config)
        save = self.pane_button(config, "Save")
        save.click()  # a PUT carrying the Origin http://localhost:PORT
        self.wait_outcome(save, "ok")
        self.assertEqual(self.service.api("GET", "/logics/editor/config").json()["content"], current)

    def test_no_pane_cuts_its_content_and_the_log_comes_right_after_the_script(self):
        self.open_logic("versioned")
        self.wait(lambda d: len(self.find_all("tbody tr", self.pane("Versions"))) == 3, "the versions")
        cut = ("const out = [];"
               "for (const e of document.querySelectorAll('section.pane, section.pane .table-wrap')) {"
               "  if (e.scrollWidth > e.clientWidth) out.push(e.closest('section').querySelector('h2').textContent); }"
               "return out;")
        panes = lambda: {s.find_element(By.TAG_NAME, "h2").text: s.rect for s in self.find_all("section.pane")}
        for width in (1280, 480):
            with self.subTest(width=width):
                self.set_size(width, 800)
                self.wait(lambda d: d.execute_script(cut) == [], "no pane wider than its box")
                self.assert_no_sideways_scroll()
                rects = panes()
                for title, rect in rects.items():
                    self.assertLessEqual(rect["x"] + rect["width"], width, title)
                script = rects["Script"]
                below_script = sorted((r["y"], t) for t, r in rects.items() if r["x"] == script["x"] and r["y"] > script["y"])
                self.assertEqual(below_script[0][1], "Log")
                # The log is as wide as the page: as wide as the script and the side column together.
                self.assertGreaterEqual(rects["Log"]["width"], rects["Versions"]["x"] + rects["Versions"]["width"]
                                        - rects["Script"]["x"] - 1)

    def test_collapsed_panes_and_wrapped_log_lines_are_remembered(self):
        self.open_logic("talker")
        store = self.pane("Store")
        toggle = self.find("h2 button", store)
        self.assertEqual(toggle.get_attribute("aria-expanded"), "true")
        toggle.click()
        self.assertFalse(self.find(".pane-body", store).is_displayed())
        log = self.find("pre.log")
        self.assertEqual(log.value_of_css_property("white-space"), "pre")
        wrap = self.pane_button(self.pane("Log"), "Wrap lines")
        wrap.click()
        self.assertEqual(wrap.get_attribute("aria-pressed"), "true")
        self.assertEqual(log.value_of_css_property("white-space"), "pre-wrap")

        self.driver.refresh()
        self.open_logic("talker")
        store = self.pane("Store")
        self.assertEqual(self.find("h2 button", store).get_attribute("aria-expanded"), "false")
        self.assertFalse(self.find(".pane-body", store).is_displayed())
        self.assertEqual(self.find("pre.log").value_of_css_property("white-space"), "pre-wrap")
        # Opened again for the other tests.
        self.find("h2 button", store).click()
        self.pane_button(self.pane("Log"), "Wrap lines").click()


if __name__ == "__main__":
    unittest.main()
