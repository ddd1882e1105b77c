"""The launcher as shipped never lets a WebDriver drive its window: started
by WebKitWebDriver like the test build, no session can be made."""

import time

from selenium.common.exceptions import WebDriverException

from window import PLAIN_LAUNCHER, DrivenTest, Window, display, tearDownModule  # noqa: F401


class Refused(DrivenTest):
    def test_a_build_without_automation_refuses_the_session(self):
        self.publish_library(paid=False)
        log = open(self.out / "webdriver.log", "ab")
        started = time.monotonic()
        with self.assertRaises(WebDriverException) as refused:
            self.window = Window(display(), PLAIN_LAUNCHER, self.flags(), self.env, log)
        self.assertLess(time.monotonic() - started, 120)
        print("refused with:", refused.exception.msg)


if __name__ == "__main__":
    import unittest

    unittest.main()
