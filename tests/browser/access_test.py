"""The console behind a login, on a service with access tokens: it asks for a token once, keeps it
for the tab, shows who it is, offers a reader only what reads, brings the login back when the
service no longer takes its token (keeping what was typed), and forgets the token on Sign out."""

import os
import unittest

from harness import ConsoleTest, By, Keys

SCRIPT = 'Korvelund.subscribe("gauge.in", function(env)\n    Korvelund.log("seen", env.topic)\nend)\n'


class Access(ConsoleTest):
    settings = "admin_token_file: admin.token\nread_token_file: read.token\n"

    @classmethod
    def logics(cls, service):
        service.add_logic("gauge", SCRIPT, config="auto_start: true\n")
        service.add_logic("edited", SCRIPT)

    def token(self, kind):
        with open(os.path.join(self.service.folder, f"{kind}.token"), encoding="ascii") as f:
            return f.read().strip()

    def dialog(self):
        return self.wait(lambda d: next((e for e in self.find_all("dialog.sign-in") if e.is_displayed()), None),
                         "the sign-in dialog")

    def open_signed_out(self, hash_path="#/"):
        self.driver.get(self.service.url(hash_path=hash_path))
        self.driver.execute_script("sessionStorage.clear();")
        self.driver.refresh()
        return self.dialog()

    def sign_in(self, token):
        dialog = self.dialog()
        field = self.find("input", dialog)
        field.clear()
        field.send_keys(token)
        self.pane_button(dialog, "Sign in").click()

    def signed_in_as(self):
        who = self.wait(lambda d: self.find(".top .session .who"), "who is signed in")
        self.wait(lambda d: who.is_displayed(), "who is signed in, shown")
        return who.text

    def kept_token(self):
        return self.driver.execute_script("return sessionStorage.getItem('korvelund-console-token');")

    def displayed(self, css):
        return [e for e in self.find_all(css) if e.is_displayed()]

    def assert_no_policy_violation(self):
        for entry in self.driver.get_log("browser"):
            self.assertNotIn("Content Security Policy", entry["message"])
            self.assertNotIn("TrustedHTML", entry["message"])

    def test_the_admin_token_signs_in_to_everything_and_sign_out_forgets_it(self):
        dialog = self.open_signed_out()
        self.assertEqual(self.focused(), self.find("input", dialog))
        self.assertEqual(self.find_all("table.logics"), [])

        self.sign_in("not-the-token")
        error = self.wait(lambda d: self.find(".field-error", dialog), "the refusal")
        self.wait(lambda d: error.text == "the service does not accept this token", "the refusal's text")
        self.assertIsNone(self.kept_token())

        self.sign_in(self.token("admin"))
        self.wait(lambda d: self.find("main h1").text == "Logics", "the list")
        self.assertEqual(self.signed_in_as(), "Signed in: admin")
        self.assertEqual(self.kept_token(), self.token("admin"))
        self.assertEqual(self.driver.execute_script("return document.cookie;"), "")
        self.assertTrue(self.button("New logic").is_displayed())
        self.assertTrue(self.button("Stop gauge").is_displayed())

        # The token lasts for the tab: a reload asks for nothing.
        self.driver.refresh()
        self.wait(lambda d: self.find_all("main h1") and self.find("main h1").text == "Logics", "the list again")
        self.assertEqual(self.displayed("dialog.sign-in"), [])

        self.pane_button(self.find(".top"), "Sign out").click()
        self.dialog()
        self.assertIsNone(self.kept_token())
        self.assertEqual(self.find_all("table.logics"), [])
        self.assert_no_policy_violation()

    def test_the_read_token_shows_everything_and_offers_nothing_that_changes(self):
        self.open_signed_out("#/logics/gauge")
        self.sign_in(self.token("read"))
        self.wait(lambda d: self.find("main h1").text == "gauge", "the logic's page")
        self.assertEqual(self.signed_in_as(), "Signed in: read-only")

        script = self.pane("Script")
        self.wait(lambda d: self.editor_text(script) == SCRIPT, "the script in the editor")
        self.editor_input(script).send_keys("-- typed by a reader")
        self.assertEqual(self.editor_text(script), SCRIPT)
        self.wait(lambda d: self.service.publish("gauge.in", {}) >= 1, "a delivery to gauge")
        log = self.find("pre.log")
        self.wait(lambda d: "seen\tgauge.in" in log.get_property("textContent"), "the log")
        for title in ("Versions", "History", "Configuration", "Store", "Failures"):
            self.assertTrue(self.pane(title).is_displayed(), title)

        # What would change something is not there: Start/Stop, Save, Activate, Rollback, the
        # test run (a POST), Delete.
        shown = [b.text for b in self.find_all("main button") if b.is_displayed()]
        for label in ("Stop", "Start", "Save", "Reload", "Revert", "Activate", "Rollback", "Empty", "Run test",
                      "Delete logic"):
            self.assertNotIn(label, shown)
        titles = [h.text for h in self.find_all("section.pane h2") if h.is_displayed()]
        self.assertNotIn("Test", titles)
        self.assertNotIn("Delete", titles)
        self.save_artifacts("-page")

        self.open("#/")
        self.wait(lambda d: self.find_all("table.logics tbody tr"), "the list's rows")
        self.assertEqual(self.displayed("table.logics .actions"), [])
        self.assertEqual([b for b in self.find_all("main button") if b.text == "New logic" and b.is_displayed()], [])
        self.save_artifacts("-list")
        self.assert_no_policy_violation()

    def test_a_token_the_service_no_longer_takes_brings_the_login_back_and_keeps_the_edit(self):
        self.open_signed_out("#/logics/edited")
        self.sign_in(self.token("admin"))
        script = self.pane("Script")
        self.wait(lambda d: self.editor_text(script) == SCRIPT, "the script in the editor")
        edited = SCRIPT + "-- kept across the login\n"
        self.set_editor_text(script, edited)

        # The operator makes a new admin token: the page's next refresh is refused.
        os.remove(os.path.join(self.service.folder, "admin.token"))
        self.service.restart_service()
        dialog = self.dialog()
        self.assertIn("The service no longer accepts the token this page had.", dialog.text)

        self.sign_in(self.token("admin"))
        self.wait(lambda d: self.displayed("dialog.sign-in") == [], "the dialog to close")
        self.assertEqual(self.editor_text(script), edited)
        save = self.pane_button(script, "Save")
        save.click()
        self.wait_outcome(save, "ok")
        self.assertIn("-- kept across the login", self.service.api(
            "GET", "/logics/edited/script", headers={"Authorization": f"Bearer {self.token('read')}"}).json()["content"])
        self.assert_no_policy_violation()


if __name__ == "__main__":
    unittest.main()
