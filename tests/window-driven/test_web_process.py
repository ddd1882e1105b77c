"""The page's process killed: the page comes back and answers, three times
in a minute; the fourth time it comes back only once the first of those
reloads is a minute old."""

import os
import signal
import subprocess
import time

from window import DrivenTest, tearDownModule, wait_until  # noqa: F401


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

    def test_a_killed_page_comes_back_three_times_a_minute_then_after_the_delay(self):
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

        # The fourth: no page process for the rest of the minute, then the page again.
        pid = self.web_process()
        os.kill(pid, signal.SIGKILL)
        time.sleep(5)
        self.assertIn(self.web_process(), (None, pid), "a fourth crash in a minute waits before the page comes back")
        wait_until(lambda: self.web_process() not in (None, pid), 75, 0.5, what="the delayed reload")
        self.assertGreaterEqual(time.monotonic() - first, 55)
        wait_until(self.answers, 30, 0.5, what="the page to answer after the delayed reload")


if __name__ == "__main__":
    import unittest

    unittest.main()
