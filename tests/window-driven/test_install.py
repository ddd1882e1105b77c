"""Install with progress, cancel and resume, then Play: the game starts with
the launcher's environment, the card says it runs, and closing the window
while it plays keeps the launcher until the game ends."""

import os
import re
import subprocess
import time

from selenium.common.exceptions import WebDriverException

from window import DrivenTest, tearDownModule, wait_until  # noqa: F401

PACKAGE = "/alpha/morvale-1.0.tar.gz"


def launcher_pids(root):
    r = subprocess.run(["pgrep", "-f", "--", "-root %s " % root], capture_output=True, text=True)
    return [int(p) for p in r.stdout.split()]


class Install(DrivenTest):
    def test_install_shows_progress_cancels_resumes_and_plays_past_the_window(self):
        self.publish_library(behaviour="exit=0 sleep_ms=9000", paid=False,
                             extra={"data/world.bin": os.urandom(3 << 20)})
        self.host.rule(PACKAGE, {"rate": 300_000})
        # Started by the test, not by the driver: a driver ends the program it
        # started once its window is gone, which a player's launcher never sees.
        w = self.open(attach=True)
        w.wait_state(lambda s: "install" in (w.card("morvale", s) or {}).get("actions", []), what="Install offered")
        self.assertEqual(w.text("#hero .main"), "Install")
        w.install()

        # The panel's line moves: bytes, speed and time left; the rail's bar fills.
        first = wait_until(lambda: (lambda t: t if " of " in t and "/s" in t else None)(w.text(".panel-line")),
                           what="a progress line with a speed")
        self.assertRegex(first, r"^[\d.]+ (bytes|KiB|MiB) of 3\.\d MiB · [\d.]+ (KiB|MiB)/s · .+")
        self.shot("installing")
        time.sleep(1.5)
        later = w.text(".panel-line")
        done = lambda line: float(re.match(r"^([\d.]+)", line).group(1)) * (1 if " MiB of" in line else 1 / 1024)
        self.assertGreater(done(later), done(first))
        bar = w.find(".card-item [data-game=morvale] .card-bar .bar-fill").get_attribute("style")
        self.assertRegex(bar, r"width: [1-9]\d*%")
        self.assertEqual(w.find("#hero .bar").get_attribute("role"), "progressbar")
        self.keep("window-driven-install")

        # Cancel: the card offers Install again; what arrived stays on disk.
        w.click(".panel-cancel")
        w.wait_state(lambda s: not w.card("morvale", s).get("busy"), what="the install to stop")
        parts = list((self.root / "downloads").glob("*.part"))
        self.assertEqual(len(parts), 1)
        had = parts[0].stat().st_size
        self.assertGreater(had, 0)
        self.assertFalse((self.root / "versions" / "r000001").exists())
        # The card says what is kept and that Install goes on from there.
        kept = wait_until(lambda: (lambda t: t if "goes on" in t else None)(w.text("#hero .note")), what="what the stop kept")
        self.assertRegex(kept, r"^[\d.]+ (KiB|MiB) downloaded: Install goes on from there\.$")

        # Resume: the download goes on from where it stopped.
        self.host.rule(PACKAGE)
        w.wait_for("#hero .main")
        w.install()
        w.wait_state(lambda s: w.card("morvale", s).get("installed") == "1.0" and not w.card("morvale", s).get("busy"),
                     what="Morvale 1.0 installed")
        ranges = [h.get("Range", "") for _, h in self.host.requested(PACKAGE)]
        self.assertIn(f"bytes={had}-", ranges[1:], "the download goes on exactly where the kept part ends")

        # Play: the game starts with the launcher's environment; the card says so.
        wait_until(lambda: w.text("#hero .main") == "Play", what="the Play button")
        w.click("#hero .main")
        ran = wait_until(lambda: self.ran("r000001"), what="the game to start")
        self.assertIn("MORVALE_LAUNCHER=", ran)
        w.wait_state(lambda s: w.card("morvale", s).get("busy") == "play", what="the card to say it plays")
        self.assertEqual(w.text(".panel-words"), "Playing 1.0")
        self.shot("playing")

        # The window closed while the game plays: the launcher stays until the game ends.
        pids = launcher_pids(self.root)
        self.assertTrue(pids)
        try:
            w.find("#window-close").click()
        except WebDriverException:
            pass  # the window went while its click was answered
        wait_until(lambda: not self.windows_shown(), 10, what="the window to close")
        time.sleep(1)
        self.assertTrue(any(os.path.exists("/proc/%d" % p) for p in pids), "the launcher ended with its window")
        wait_until(lambda: not launcher_pids(self.root), 15, what="the launcher to end after the game")
        state = (self.root / "state.json").read_text()
        self.assertIn('"1.0"', state)


if __name__ == "__main__":
    import unittest

    unittest.main()
