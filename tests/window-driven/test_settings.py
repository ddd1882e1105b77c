"""The settings: the download speed in the footer (kept, and the next
download keeps to it), usage data in a build that sends it, and the fuller
log with its folder opened in the file manager."""

import json
import os
import re

from selenium.webdriver.support.select import Select

from window import DRIVEN_USAGE_LAUNCHER, DrivenTest, tearDownModule, wait_until  # noqa: F401


class Settings(DrivenTest):
    def options(self):
        path = self.root / "window-options.json"
        return json.loads(path.read_text()) if path.exists() else {}

    def morvale(self, s=None):
        return self.window.card("morvale", s) or {}

    def test_download_speed_usage_data_and_the_log_folder(self):
        self.publish_library(behaviour="exit=0", paid=False)
        self.start_double()
        w = self.open(DRIVEN_USAGE_LAUNCHER)
        wait_until(lambda: w.finds("#hero .main") and w.text("#hero .main") == "Install", what="Install")
        w.install()
        w.wait_state(lambda s: self.morvale(s).get("installed") == "1.0" and not self.morvale(s).get("busy"), what="1.0")

        # The download speed: chosen in the footer, kept, and kept to.
        limit = Select(w.wait_for("#download-limit"))
        self.assertEqual(limit.first_selected_option.text, "No limit")
        limit.select_by_visible_text("512 KiB/s")
        w.wait_state(lambda s: s.get("download_limit") == 512 * 1024, what="the limit in the state")
        self.assertEqual(self.options().get("download_limit"), 512 * 1024)
        self.shot("download-speed")
        two = self.pub.pack("alpha", "morvale-2.0", "exit=0", {"data/world.bin": os.urandom(1536 * 1024)})
        self.pub.release("alpha", 2, "2.0", two)
        w.click("#refresh")
        w.wait_state(lambda s: self.morvale(s).get("update") == "2.0", what="2.0 offered")
        w.click("#hero .main")
        # The speed the window reports while it downloads stays at the limit.
        speeds = []

        def installed():
            line = w.texts(".panel-line")
            m = re.search(r"· ([\d.]+) (KiB|MiB)/s ·", line[0]) if line else None
            if m:
                speeds.append(float(m.group(1)) * (1024 if m.group(2) == "MiB" else 1))
            s = w.state()
            return self.morvale(s).get("installed") == "2.0" and not self.morvale(s).get("busy")

        wait_until(installed, 60, 0.3, what="2.0")
        self.assertTrue(speeds, "the download's speed was shown")
        self.assertLessEqual(sorted(speeds)[len(speeds) // 2], 560, f"KiB/s shown, held to 512 KiB/s: {speeds}")
        Select(w.find("#download-limit")).select_by_visible_text("No limit")
        w.wait_state(lambda s: not s.get("download_limit"), what="no limit")
        self.assertNotIn("download_limit", self.options())

        # Usage data, a setting of the launcher's own: on in this build until
        # the player says no; off empties its folder.
        state = w.wait_state(lambda s: s.get("usage_offered"), what="usage data offered")
        self.assertTrue(state.get("usage_data"))
        w.click("#settings .settings-button")
        usage = w.wait_for("#settings-menu [data-do=usageData]", visible=False)
        self.assertTrue(usage.is_selected())
        w.find("#settings-menu .menu-check:has([data-do=usageData])").click()
        w.wait_state(lambda s: not s.get("usage_data"), what="usage data off")
        self.assertTrue(self.options().get("usage_data_off"))
        self.assertFalse((self.root / "usage" / "install-id").exists())
        self.shot("usage-off")
        w.click("#settings .settings-button")
        wait_until(lambda: not w.finds("#settings-menu"), what="the settings menu to close")

        # The fuller log, Morvale's own, in its menu, and its folder opened for the player.
        w.click("#hero .gear")
        w.wait_for(".gear-menu")
        fuller = w.find(".gear-menu .menu-check:has([data-do=fullerLog])")
        fuller.click()
        state = w.wait_state(lambda s: s.get("fuller_log"), what="the fuller log on")
        self.assertTrue(self.options().get("verbose_log") or "verbose" in json.dumps(self.options()))
        os.makedirs(state["log_folder"], exist_ok=True)
        w.click(".gear-menu [data-do=openLogs]")
        wait_until(self.opened_addresses, what="the folder to be opened")
        self.assertEqual(self.opened_addresses(), [state["log_folder"]])


if __name__ == "__main__":
    import unittest

    unittest.main()
