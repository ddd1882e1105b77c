"""The page's process killed: the page comes back and answers, three times
within the reload window (20 s in this test build, a minute in a shipped
one); the fourth time the window says so and when the page comes back,
which it does once the first of those reloads is that old."""

import os
import signal
import subprocess
import time

from window import DrivenTest, tearDownModule, wait_until  # noqa: F401

RELOAD_WINDOW = 20  # seconds: the driven test build's PAGE_RELOAD_SECONDS


class WebProcess(DrivenTest):
    def web_process(self):
        launcher = subprocess.run(["pgrep", "-f", "--", "-root %s " % self.root], capture_output=True, text=True).stdout.split()
        for pid in launcher:
            kids = subprocess.run(["pgrep", "-P", pid, "WebKitWebProces"], capture_output=True, text=True).stdout.split()
            if kids:
                return int(kids[0])
        return None

    def answers(self):
        """Whether the page answers, in a new session: the driver ends its
        session when the page's process crashes."""
        try:
            self.window.session()
            return bool(self.window.state().get("games"))
        except Exception:
            return False

    def test_a_killed_page_comes_back_three_times_then_after_the_delay(self):
        self.publish_library(paid=False)
        w = self.open(attach=True)
        w.wait_state(lambda s: s.get("games"), what="the list")
        first = None
        for n in range(3):
            pid = wait_until(self.web_process, what="the page's process")
            os.kill(pid, signal.SIGKILL)
            first = first or time.monotonic()
            wait_until(lambda: self.web_process() not in (None, pid), 15, what="a new page process (kill %d)" % (n + 1))
            wait_until(self.answers, 30, 0.3, what="the page to answer again (kill %d)" % (n + 1))
            self.assertEqual(len(w.finds(".card")), 4)
        self.shot("back-after-three")

        # The fourth: for the rest of the minute the window says what happened
        # and when the page comes back, with a way to close it; then the page.
        pid = self.web_process()
        os.kill(pid, signal.SIGKILL)

        def said():
            try:
                self.window.session()
                return w.text("h1") == "The launcher's page stopped" and w.find("#close").is_displayed()
            except Exception:
                return False

        wait_until(said, 15, 0.3, what="the stopped page")
        left = int(w.text("#left"))
        self.assertTrue(0 < left <= RELOAD_WINDOW, left)
        self.assertEqual(w.finds(".card"), [], "the library comes back only after the delay")
        self.shot("stopped-page")

        def library():
            try:
                self.window.session()
                return len(w.finds(".card")) == 4
            except Exception:
                return False

        wait_until(library, RELOAD_WINDOW + 15, 0.5, what="the delayed reload")
        self.assertGreaterEqual(time.monotonic() - first, RELOAD_WINDOW - 1)
        wait_until(self.answers, 30, 0.5, what="the page to answer after the delayed reload")


if __name__ == "__main__":
    import unittest

    unittest.main()
