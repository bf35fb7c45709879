"""The console's list of logics, driven through its own controls in headless Chromium."""

import unittest

from harness import ConsoleTest, By, http

IDLE_SCRIPT = 'Korvelund.subscribe("list.test", function(env) end)\n'


class LogicList(ConsoleTest):
    @classmethod
    def logics(cls, service):
        service.add_logic("alpha", IDLE_SCRIPT, config="description: First of two\nauto_start: true\n")
        service.add_logic("beta", IDLE_SCRIPT, config="description: Second of two\nauto_start: false\n")

    def row(self, name):
        return self.wait(lambda d: next((r for r in self.find_all("table.logics tbody tr")
                                         if r.find_element(By.CSS_SELECTOR, "th a").text == name), None),
                         f"the row of {name}")

    def status_in_row(self, name):
        return self.find(".badge", self.row(name)).text

    def wait_status(self, name, status):
        self.wait(lambda d: self.status_in_row(name) == status, f"{name} shown as {status}")

    def test_shows_every_logic_and_follows_stop_and_start_from_its_buttons(self):
        self.open()
        self.wait_status("alpha", "running")
        self.wait_status("beta", "stopped")
        alpha = self.row("alpha")
        self.assertIn("First of two", alpha.text)
        self.assertIn("1.0.0", alpha.text)
        # The live figures come from each logic's stats: their columns show, with a running
        # logic's memory and the stopped one's none.
        self.wait(lambda d: all(th.is_displayed() for th in self.find_all("table.logics th.stats")),
                  "the columns of live figures")
        memory = lambda name: self.find("td.stats", self.row(name)).text
        self.wait(lambda d: memory("alpha").endswith("KiB"), "alpha's memory")
        self.wait(lambda d: memory("beta") == "0 B", "beta's memory")

        stop = self.button("Stop alpha")
        stop.click()
        self.assertEqual(self.wait_outcome(stop, "ok"), "stopped")
        self.wait_status("alpha", "stopped")
        self.assertEqual(self.service.summary("alpha")["status"], "stopped")

        start = self.button("Start alpha")
        start.click()
        self.assertEqual(self.wait_outcome(start, "ok"), "started")
        self.wait_status("alpha", "running")
        self.assertEqual(self.service.summary("alpha")["status"], "running")

    def test_a_change_made_elsewhere_appears_without_a_reload(self):
        self.open()
        self.wait_status("beta", "stopped")
        marker = self.driver.execute_script("return window.performance.timeOrigin")
        self.assertEqual(self.service.api("POST", "/logics/beta/start").status, 204)
        self.wait_status("beta", "running")
        self.assertEqual(self.driver.execute_script("return window.performance.timeOrigin"), marker)
        self.assertEqual(self.service.api("POST", "/logics/beta/stop").status, 204)
        self.wait_status("beta", "stopped")

    def test_the_filter_keeps_the_matching_logics(self):
        self.open()
        self.row("alpha")
        box = self.find("input[type=search]")
        shown = lambda: sorted(r.find_element(By.CSS_SELECTOR, "th a").text
                               for r in self.find_all("table.logics tbody tr") if r.is_displayed())
        for typed, expected in (("bet", ["beta"]), ("second", ["beta"]), ("TWO", ["alpha", "beta"]), ("zzz", [])):
            with self.subTest(typed=typed):
                box.clear()
                box.send_keys(typed)
                self.wait(lambda d: shown() == expected, f"the rows for {typed!r}")
        self.assertEqual(self.find("p.empty").text, "No logic matches the filter.")
        box.clear()
        box.send_keys("a")
        self.wait(lambda d: shown() == ["alpha", "beta"], "both rows again")

    def test_works_from_localhost_as_from_127_0_0_1(self):
        self.open(host="localhost")
        self.wait_status("beta", "stopped")
        # A POST from this page carries the Origin http://localhost:PORT, which the guard accepts.
        start = self.button("Start beta")
        start.click()
        self.assertEqual(self.wait_outcome(start, "ok"), "started")
        self.wait_status("beta", "running")
        stop = self.button("Stop beta")
        stop.click()
        self.assertEqual(self.wait_outcome(stop, "ok"), "stopped")
        self.wait_status("beta", "stopped")

    def test_a_page_of_another_origin_cannot_drive_the_api(self):
        self.assertEqual(self.service.summary("alpha")["status"], "running")
        # The development hub's control API is another web app on this machine, on another port.
        foreign = f"http://127.0.0.1:{self.service.hub_port}"
        self.driver.get(f"{foreign}/connections")
        answer = self.driver.execute_async_script(
            "const [url, done] = arguments;"
            "fetch(url, {method: 'POST', mode: 'no-cors'}).then((r) => done(r.type), (e) => done(String(e)));",
            f"{self.service.url()}logics/alpha/stop")
        self.assertEqual(answer, "opaque")  # the request went and was answered
        self.assertEqual(self.service.summary("alpha")["status"], "running")

        refused = self.service.api("POST", "/logics/alpha/stop", headers={"Origin": foreign})
        self.assertEqual(refused.status, 403)
        self.assertEqual(refused.text, f'forbidden origin "{foreign}" — the admin API answers only requests '
                                       "from its own console\n")
        for own in (f"http://127.0.0.1:{self.service.port}", f"http://localhost:{self.service.port}"):
            with self.subTest(origin=own):
                self.assertEqual(self.service.api("GET", "/logics/alpha", headers={"Origin": own}).status, 200)

    def test_the_page_is_served_with_its_security_headers(self):
        answer = http("GET", self.service.url())
        self.assertEqual(answer.status, 200)
        self.assertIn("script-src 'self'", answer.headers["Content-Security-Policy"])
        self.assertIn("frame-ancestors 'none'", answer.headers["Content-Security-Policy"])
        self.assertEqual(answer.headers["X-Frame-Options"], "DENY")
        # Under that policy the console runs, and breaks none of it while the list loads.
        self.open()
        self.row("alpha")
        violations = [e["message"] for e in self.driver.get_log("browser") if "Content Security Policy" in e["message"]]
        self.assertEqual(violations, [])

    def test_readable_in_a_narrow_window(self):
        self.open()
        self.row("beta")
        self.set_size(480, 800)
        self.assert_no_sideways_scroll()
        self.assertTrue(self.button("Start beta").is_displayed())
        self.assertTrue(self.find("input[type=search]").is_displayed())


if __name__ == "__main__":
    unittest.main()
