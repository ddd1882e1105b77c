"""The launcher as shipped never lets a WebDriver drive its window: started
by WebKitWebDriver like the test build, no session is made, whether the
driver asks for the launcher by name or for any browser."""

import unittest

from selenium.webdriver.remote.remote_connection import RemoteConnection

import window
from window import PLAIN_LAUNCHER, DrivenTest, Window, display, tearDownModule  # noqa: F401


class Refused(DrivenTest):
    def start(self):
        with open(self.out / "webdriver.log", "ab") as log:
            self.window = Window(display(), PLAIN_LAUNCHER, self.flags(), self.env, log)

    def test_a_build_without_automation_refuses_the_session(self):
        self.publish_library(paid=False)
        # The shipped build opens no inspector the driver could reach, so no
        # session is made, whether the driver asks for the launcher by name
        # or for any browser: it waits for a session that never comes.
        self.addCleanup(RemoteConnection.set_timeout, RemoteConnection.get_timeout())
        RemoteConnection.set_timeout(15)
        self.addCleanup(setattr, window, "BROWSER_NAME", "tessaron-launcher")
        for name in ("tessaron-launcher", None):
            with self.subTest(browser=name):
                window.BROWSER_NAME = name
                with self.assertRaises(Exception) as raised:
                    self.start()
                # The driver's own patience ran out: no session was ever made.
                said = type(raised.exception).__name__ + ": " + str(raised.exception)
                self.assertRegex(said.lower(), "timed? ?out", said)


if __name__ == "__main__":
    unittest.main()
