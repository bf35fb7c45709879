#!/usr/bin/python3
"""Runs browser test modules against the binaries of a build:

    run.py SERVICE DEVHUB ARTIFACTS MODULE...

MODULE is a file name in this folder without ".py" (list_test, logic_page_test, ...).
Screenshots and browser logs go to ARTIFACTS. Exits non-zero when a test fails.
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def missing_tools():
    missing = [tool for tool in ("/usr/bin/chromium", "/usr/bin/chromedriver") if not os.path.exists(tool)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    return missing


def main(argv):
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    service, devhub, artifacts, modules = argv[1], argv[2], argv[3], argv[4:]
    missing = missing_tools()
    if missing:
        print(f"browser tests: missing {', '.join(missing)} — run scripts/install-deps", file=sys.stderr)
        return 1
    os.environ["KL_SERVICE_BINARY"] = os.path.abspath(service)
    os.environ["KL_DEVHUB_BINARY"] = os.path.abspath(devhub)
    os.environ["KL_BROWSER_ARTIFACTS"] = os.path.abspath(artifacts)
    os.makedirs(artifacts, exist_ok=True)
    sys.path.insert(0, HERE)
    suite = unittest.defaultTestLoader.loadTestsFromNames(modules)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
