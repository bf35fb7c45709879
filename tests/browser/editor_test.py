"""The script editor as a person who writes code uses it, typed into with real key presses in
headless Chromium: indentation, brackets, completion of the script API, search and replace,
markers at the lines that problems name, full screen, and all of it within the console's
Content-Security-Policy."""

import json
import unittest

from harness import ConsoleTest, Keys

BROKEN_AT_LINE_3 = """\
-- loads, then fails while loading
local x = 1
error("broken on purpose")
"""

FAILS_IN_HANDLER = """\
Korvelund.subscribe("ed.in", function(env)
    local n = env.payload.n
    if n > 1 then
        error("too many: " .. n)
    end
end)
"""


class Editor(ConsoleTest):
    @classmethod
    def logics(cls, service):
        service.add_logic("writer", "-- empty\n")
        service.add_logic("broken", BROKEN_AT_LINE_3)
        service.add_logic("fails", FAILS_IN_HANDLER)

    def typed(self, *keys):
        """Types into the script editor, which has the focus, and gives back its text."""
        self.focused().send_keys(*keys)
        return self.editor_text(self.pane("Script"))

    def start_typing(self, name, text=""):
        self.open_logic(name)
        script = self.pane("Script")
        self.wait(lambda d: self.editor_text(script) != "", "the script")
        self.set_editor_text(script, text)
        self.editor_input(script).click()
        self.driver.execute_script("arguments[0].CodeMirror.setCursor(0, 0);", self.editor(script))
        return script

    def marked_lines(self, pane):
        """The numbers of the lines marked as having a problem, and the problem list's texts."""
        lines = self.driver.execute_script(
            "const cm = arguments[0].CodeMirror; const marked = [];"
            "cm.eachLine((h) => { if ((h.bgClass || '').includes('problem-line')) marked.push(cm.getLineNumber(h) + 1); });"
            "return marked;", self.editor(pane))
        return lines, [li.get_property("textContent") for li in self.find_all("ul.problems li", pane)]

    def csp_violations(self):
        return [e["message"] for e in self.driver.get_log("browser")
                if "Content Security Policy" in e["message"] or "Trusted Type" in e["message"]]

    def test_typing_lua_indents_closes_brackets_and_completes_the_script_api(self):
        self.start_typing("writer")
        self.assertEqual(self.typed("if x then", Keys.ENTER), "if x then\n    ")
        self.assertEqual(self.typed("end"), "if x then\nend")  # "end" goes back to the block's column
        self.typed(Keys.END, Keys.ENTER)
        self.assertEqual(self.typed("f("), "if x then\nend\nf()")

        # Completion: after "Korvelund." the functions are offered with their signatures.
        self.typed(Keys.END, Keys.ENTER, "Korvelund.")
        hints = self.wait(lambda d: self.find_all(".CodeMirror-hints li"), "the completions")
        self.assertIn("Korvelund.publish(envelope)", [h.text.split(" — ")[0] for h in hints])
        self.typed("pu")
        self.wait(lambda d: [h.text.split(" — ")[0] for h in self.find_all(".CodeMirror-hints li")]
                  == ["Korvelund.publish(envelope)"], "only publish offered")
        self.assertEqual(self.typed(Keys.ENTER).splitlines()[-1], "Korvelund.publish()")
        # The cursor is between the parentheses, ready for the argument.
        self.assertEqual(self.typed("{}").splitlines()[-1], "Korvelund.publish({})")

    def test_search_and_replace_all_with_the_keyboard(self):
        script = self.start_typing("writer", "local total = 1\nlocal b = total + total\n")
        self.typed(Keys.SHIFT + Keys.CONTROL + "r")
        field = self.wait(lambda d: self.find(".CodeMirror-dialog input", script), "the search field")
        self.assertEqual(field.get_attribute("aria-label"), "Replace all")
        field.send_keys("total", Keys.ENTER)
        field = self.wait(lambda d: self.find(".CodeMirror-dialog input", script), "the replacement field")
        self.assertEqual(field.get_attribute("aria-label"), "With")
        field.send_keys("count", Keys.ENTER)
        self.wait(lambda d: self.editor_text(script) == "local count = 1\nlocal b = count + count\n", "the replacement")

    def run_test_of(self, name, text, envelopes=None):
        """Runs the Test pane on the page of `name` once its script reads `text` (with the sample
        envelopes, or `envelopes`), and gives the run's outcome and the marked lines."""
        self.open_logic(name)
        script = self.pane("Script")
        self.wait(lambda d: self.editor_text(script) == text, "the script")
        test = self.pane("Test")
        if envelopes is not None:
            self.set_editor_text(test, json.dumps(envelopes))
        run = self.pane_button(test, "Run test")
        run.click()
        outcome = self.wait_outcome(run, "ok")
        return outcome, self.wait(lambda d: self.marked_lines(script) if self.marked_lines(script)[0] else None,
                                  "a marked line")

    def test_a_load_error_from_a_test_run_marks_its_line(self):
        outcome, (lines, texts) = self.run_test_of("broken", BROKEN_AT_LINE_3)
        script = self.pane("Script")
        self.assertEqual(outcome, "ran: the script did not load")
        self.assertEqual(lines, [3])
        self.assertEqual(texts, ["line 3 test run, loading: broken on purpose"])

        # A failed start is kept among the failures, which mark the same line too.
        start = self.button("Start broken")
        start.click()
        self.assertIn("main.lua:3: broken on purpose", self.wait_outcome(start, "error"))
        self.wait(lambda d: any("start failed" in t for t in self.marked_lines(script)[1]), "the failure's marker")
        self.assertEqual(self.marked_lines(script)[0], [3])

        # The problem list takes the keyboard to the line.
        self.find("ul.problems li button", script).click()
        self.assertEqual(self.driver.execute_script("return arguments[0].CodeMirror.getCursor().line;",
                                                    self.editor(script)), 2)

    def test_a_failed_call_of_a_test_run_marks_the_line_that_raised(self):
        outcome, (lines, texts) = self.run_test_of("fails", FAILS_IN_HANDLER,
                                                   [{"type": "data", "topic": "ed.in", "payload": {"n": 5}}])
        self.assertEqual(outcome, "ran: 0 sent, 1 failed call(s)")
        self.assertEqual(lines, [4])
        self.assertEqual(texts, ["line 4 test run, handler for ed.in: too many: 5"])

    def test_full_screen_and_back_and_the_editor_is_left_with_esc_then_tab(self):
        script = self.start_typing("writer", "-- one line\n")
        self.typed(Keys.F11)
        frame = self.find(".editor", script)
        self.assertIn("full-screen", frame.get_attribute("class").split())
        rect = self.editor(script).rect
        self.assertGreater(rect["height"], 600)  # the window is 800 high
        self.typed(Keys.ESCAPE)
        self.assertNotIn("full-screen", frame.get_attribute("class").split())
        self.assertEqual(self.focused().get_attribute("aria-label"), "Script of writer")

        # Esc has also made Tab leave the editor; any other key makes it indent again.
        self.typed(Keys.HOME, Keys.TAB)
        self.assertEqual(self.editor_text(script), "    -- one line\n")
        self.typed(Keys.ESCAPE, Keys.TAB)
        self.assertEqual((self.focused().tag_name, self.focused().text), ("button", "Save"))
        self.focused().send_keys(Keys.SHIFT, Keys.TAB)
        self.assertEqual(self.focused().get_attribute("aria-label"), "Script of writer")
        self.typed(Keys.ESCAPE, Keys.SHIFT + Keys.TAB)
        self.assertEqual(self.focused().get_attribute("aria-label"), "Full screen: Script of writer")

    def test_the_editor_works_within_the_security_policy(self):
        self.driver.get_log("browser")  # what earlier tests left
        self.start_typing("writer")
        self.typed(Keys.CONTROL + Keys.SPACE)
        self.wait(lambda d: self.find_all(".CodeMirror-hints li"), "the completions")
        self.typed(Keys.ESCAPE, Keys.CONTROL + "f")
        self.wait(lambda d: self.find_all(".CodeMirror-dialog input"), "the search field")
        self.typed("x", Keys.ESCAPE)
        self.assertEqual(self.csp_violations(), [])


if __name__ == "__main__":
    unittest.main()
