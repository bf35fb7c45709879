"""What the console's browser tests share: the real service and the development hub on free
loopback ports in a temporary folder, headless Chromium driven by Selenium, and the waits.

Only processes started here are ended, each by its own pid; waits poll a condition under a
generous deadline and never sleep a fixed time. Every test leaves a screenshot (and the
browser's console log) under the artifacts folder for review.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys  # noqa: F401 (for the tests)
from selenium.webdriver.support.ui import WebDriverWait

SERVICE_BINARY = os.environ.get("KL_SERVICE_BINARY", "build/korvelund-lua")
DEVHUB_BINARY = os.environ.get("KL_DEVHUB_BINARY", "build/korvelund-devhub")
ARTIFACTS = os.environ.get("KL_BROWSER_ARTIFACTS", "build/browser")
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

DEADLINE = 30  # seconds; generous, for a loaded two-core machine


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, what, timeout=DEADLINE):
    """Polls `condition` until it returns something true, and returns that."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Answer:
    def __init__(self, status, headers, text):
        self.status = status
        self.headers = headers
        self.text = text

    def json(self):
        return json.loads(self.text)


def http(method, url, body=None, headers=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=DEADLINE) as response:
            return Answer(response.status, response.headers, response.read().decode())
    except urllib.error.HTTPError as e:
        return Answer(e.code, e.headers, e.read().decode())


class Child:
    """A process of ours, its output going to a file; ended by its pid."""

    def __init__(self, args, output_path, cwd):
        self.output_path = output_path
        self._out = open(output_path, "wb")
        self.process = subprocess.Popen(args, cwd=cwd, stdout=self._out, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, env={**os.environ, "KL_VERSION_DIR": ""})

    def output(self):
        with open(self.output_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for_line(self, fragment):
        def seen():
            if self.process.poll() is not None:
                raise AssertionError(f"{self.process.args[0]} ended early:\n{self.output()}")
            return fragment in self.output()
        wait_until(seen, repr(fragment))

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self._out.close()


class Service:
    """The development hub and the service with the logics added before `start`; `settings` are
    further lines of the service's config.yml."""

    def __init__(self, settings=""):
        self.settings = settings
        self.folder = tempfile.mkdtemp(prefix="kl-browser-")
        self.port = free_port()
        self.hub = None
        self.hub_port = None
        self.service = None

    def logic_dir(self, name):
        return os.path.join(self.folder, "logics", name)

    def add_logic(self, name, script, config="auto_start: false\n", versions=None, readme=None, hub_installed=()):
        """A logic folder; `versions` maps further version names to their scripts, the first
        version ("1.0.0") being active; `hub_installed` names versions that carry the Hub marker."""
        folder = self.logic_dir(name)
        all_versions = {"1.0.0": script, **(versions or {})}
        write(os.path.join(folder, "config.yml"), config)
        rows = "".join(f"    - version: {v}\n      protocol: \"1.1\"\n      source: local\n" for v in all_versions)
        write(os.path.join(folder, "versions.yml"), f"active: 1.0.0\nversions:\n{rows}")
        for version, text in all_versions.items():
            write(os.path.join(folder, version, "main.lua"), text)
            write(os.path.join(folder, version, "manifest.json"), '{"protocol": "1.1"}\n')
            if version in hub_installed:
                write(os.path.join(folder, version, ".korvelund-module.json"), "{}\n")
        if readme is not None:
            write(os.path.join(folder, "1.0.0", "README.md"), readme)

    def start(self):
        self.hub = Child([DEVHUB_BINARY, "--port", "0"], os.path.join(self.folder, "devhub.out"), self.folder)
        self.hub.wait_for_line("devhub: listening on 127.0.0.1:")
        line = next(l for l in self.hub.output().splitlines() if l.startswith("devhub: listening on 127.0.0.1:"))
        self.hub_port = int(line.rsplit(":", 1)[1].split()[0])
        write(os.path.join(self.folder, "manifest.json"), json.dumps({"name": "lua", "admin": {"port": self.port}}))
        write(os.path.join(self.folder, "config.yml"),
              f"name: lua\nkorvelund_ws_url: ws://127.0.0.1:{self.hub_port}/ws\n"
              "reconnect_base_ms: 50\nreconnect_max_ms: 500\n" + self.settings)
        self.start_service()

    def start_service(self):
        config = os.path.join(self.folder, "config.yml")
        self.service = Child([SERVICE_BINARY, "-config", config], os.path.join(self.folder, "service.err"), self.folder)
        self.service.wait_for_line(f"lua: admin: listening on 127.0.0.1:{self.port}")

    def restart_service(self):
        """Stops the service and starts it again on the same folder and port; the hub stays."""
        self.service.stop()
        self.start_service()

    def stop(self):
        for child in (self.service, self.hub):
            if child:
                child.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def url(self, host="127.0.0.1", hash_path=""):
        return f"http://{host}:{self.port}/{hash_path}"

    def api(self, method, path, body=None, headers=None):
        return http(method, f"http://127.0.0.1:{self.port}{path}", body, headers)

    def summary(self, name):
        return self.api("GET", f"/logics/{name}").json()

    def publish(self, topic, payload):
        answer = http("POST", f"http://127.0.0.1:{self.hub_port}/publish",
                      {"type": "data", "topic": topic, "payload": payload})
        assert answer.status == 200, answer.text
        return answer.json()["delivered"]


def open_chromium(folder, width=1280, height=800):
    options = Options()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                "--no-first-run", "--disable-extensions", f"--user-data-dir={os.path.join(folder, 'chromium')}",
                f"--window-size={width},{height}"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=DriverService(CHROMEDRIVER), options=options)
    set_viewport(driver, width, height)
    return driver


def set_viewport(driver, width, height):
    """The page's own size, exactly, whatever the window around it adds."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})


class ConsoleTest(unittest.TestCase):
    """One service, hub and browser per test class. Subclasses add their logics in `logics`
    (called with the Service before it starts) and further lines of its config.yml in
    `settings`; each test leaves a screenshot behind."""

    settings = ""

    @classmethod
    def logics(cls, service):
        pass

    @classmethod
    def setUpClass(cls):
        cls.service = Service(cls.settings)
        try:
            cls.logics(cls.service)
            cls.service.start()
            cls.driver = open_chromium(cls.service.folder)
        except BaseException:
            cls.service.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "driver", None):
            cls.driver.quit()
        cls.service.stop()

    def setUp(self):
        set_viewport(self.driver, 1280, 800)

    def tearDown(self):
        self.save_artifacts()

    def save_artifacts(self, suffix=""):
        os.makedirs(ARTIFACTS, exist_ok=True)
        base = os.path.join(ARTIFACTS, f"{self.id().split('.', 1)[-1]}{suffix}")
        self.driver.save_screenshot(base + ".png")
        with open(base + ".log", "w", encoding="utf-8") as f:
            for entry in self.driver.get_log("browser"):
                f.write(f"{entry['level']} {entry['message']}\n")

    # ---- the page ----

    def set_size(self, width, height):
        set_viewport(self.driver, width, height)

    def assert_no_sideways_scroll(self):
        """The page fits its window's width: nothing needs scrolling sideways to be read."""
        widths = self.driver.execute_script(
            "const e = document.documentElement; return [e.scrollWidth, e.clientWidth];")
        self.assertLessEqual(widths[0], widths[1], "the page is wider than its window")

    def open(self, hash_path="#/", host="127.0.0.1"):
        """Loads the console afresh at `hash_path` (a move to another hash alone would keep the
        page that is there)."""
        self.driver.get("about:blank")
        self.driver.get(self.service.url(host, hash_path))
        self.wait(lambda d: d.find_elements(By.CSS_SELECTOR, "main h1"), "the page's heading")

    def wait(self, condition, what, timeout=DEADLINE):
        try:
            # The page rebuilds parts of itself as it refreshes: an element found a moment ago
            # may be gone by the time it is read, and the condition is simply asked again.
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05,
                                 ignored_exceptions=(StaleElementReferenceException,)).until(condition)
        except Exception as e:
            raise AssertionError(f"timed out waiting for {what}") from e

    def find(self, css, within=None):
        return (within or self.driver).find_element(By.CSS_SELECTOR, css)

    def find_all(self, css, within=None):
        return (within or self.driver).find_elements(By.CSS_SELECTOR, css)

    def button(self, label):
        """The button whose accessible label (aria-label, else its text) is `label`."""
        def found(d):
            for b in d.find_elements(By.TAG_NAME, "button"):
                if (b.get_attribute("aria-label") or b.text) == label and b.is_displayed():
                    return b
            return None
        return self.wait(found, f"the button {label!r}")

    def outcome_of(self, button):
        """The outcome shown beside `button`."""
        return button.find_element(By.XPATH, "following-sibling::span[contains(@class, 'outcome')]")

    def wait_outcome(self, button, kind):
        """Waits until the outcome beside `button` is settled, checks it is of `kind` ('ok' or
        'error'), and returns its text. A click leaves it busy until the request has ended."""
        slot = self.outcome_of(button)
        settled = lambda d: {"ok", "error"} & set(slot.get_attribute("class").split())
        self.wait(settled, f"the outcome beside {button.text!r}")
        # Read as text content: a success fades from sight after a few seconds.
        text = slot.get_property("textContent")
        self.assertIn(kind, slot.get_attribute("class").split(), f"beside {button.text!r}: {text}")
        return text

    def pane(self, title):
        return self.wait(lambda d: next((s for s in d.find_elements(By.CSS_SELECTOR, "section.pane")
                                         if s.find_element(By.TAG_NAME, "h2").text == title), None),
                         f"the pane {title!r}")

    def open_logic(self, name, host="127.0.0.1"):
        self.open(f"#/logics/{name}", host)
        self.wait(lambda d: self.find("main h1").text == name, f"the page of {name}")

    def pane_button(self, pane, label):
        return self.wait(lambda d: next((b for b in self.find_all("button", pane)
                                         if (b.get_attribute("aria-label") or b.text) == label and b.is_displayed()),
                                        None), f"the button {label!r}")

    # ---- the code editors (CodeMirror) ----

    def editor(self, within, index=0):
        """The `index`th code editor in `within` (a pane), once it is on the page."""
        return self.wait(lambda d: (self.find_all(".CodeMirror", within) + [None] * (index + 1))[index],
                         "a code editor")

    def editor_text(self, within, index=0):
        return self.driver.execute_script("return arguments[0].CodeMirror.getValue();", self.editor(within, index))

    def set_editor_text(self, within, text, index=0):
        """Replaces the editor's whole text at once, as a paste would (typed, it would be indented
        and have its brackets closed as it went)."""
        self.driver.execute_script("arguments[0].CodeMirror.setValue(arguments[1]);", self.editor(within, index), text)
        self.assertEqual(self.editor_text(within, index), text)

    def editor_input(self, within, index=0):
        """The element of the editor that takes the keyboard's input."""
        return self.driver.execute_script("return arguments[0].CodeMirror.getInputField();", self.editor(within, index))

    def focused(self):
        return self.driver.switch_to.active_element

    def in_page(self, module, body, argument):
        """Runs `body` (JavaScript, with the console module `module` as `m` and `argument` as
        `arg`; it returns a value) inside the page, for checks of the console's own code."""
        answer = self.driver.execute_async_script(
            "const [arg, done] = arguments;"
            f"import('/console/{module}').then((m) => {{ {body} }})"
            ".then((value) => done({value}), (e) => done({error: String(e && e.stack || e)}));",
            argument)
        if "error" in answer:
            raise AssertionError(answer["error"])
        return answer["value"]
