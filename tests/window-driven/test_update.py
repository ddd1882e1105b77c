"""An update offered and done; a damaged file repaired; a version that fails
at once and the way back to the one before, with the page's words."""

import json

from window import DrivenTest, tearDownModule, wait_until  # noqa: F401


class Update(DrivenTest):
    def main_button(self, words):
        w = self.window
        wait_until(lambda: w.finds("#hero .main") and w.text("#hero .main") == words, what="the %s button" % words)
        if words == "Install":
            w.install()
        else:
            w.click("#hero .main")

    def current_dir(self):
        return json.loads((self.root / "state.json").read_text())["current"]["dir"]

    def morvale(self, s=None):
        return self.window.card("morvale", s) or {}

    def test_update_repair_and_a_failing_version(self):
        self.publish_library(behaviour="exit=0", paid=False, extra={"data/world.txt": b"the world, first of its name\n"})
        w = self.open()
        self.main_button("Install")
        w.wait_state(lambda s: self.morvale(s).get("installed") == "1.0" and not self.morvale(s).get("busy"), what="1.0")

        # 2.0 published: a refresh offers it; Update installs it.
        two = self.pub.pack("alpha", "morvale-2.0", "exit=0", {"data/world.txt": b"the world, second edition\n"})
        self.pub.release("alpha", 2, "2.0", two)
        w.click("#refresh")
        w.wait_state(lambda s: self.morvale(s).get("update") == "2.0", what="2.0 offered")
        wait_until(lambda: "Update 2.0 available" in w.texts("#hero .chip"), what="the update chip")
        self.keep("window-driven-update")
        self.main_button("Update")
        w.wait_state(lambda s: self.morvale(s).get("installed") == "2.0" and not self.morvale(s).get("busy"), what="2.0")
        self.assertEqual((self.root / "versions" / "r000002" / "data" / "world.txt").read_text(), "the world, second edition\n")

        # A damaged file: Repair, under the gear, puts it back.
        world = self.root / "versions" / "r000002" / "data" / "world.txt"
        world.write_text("damaged")
        w.click("#hero .gear")
        w.click(".gear-menu [data-action=repair]")
        w.wait_state(lambda s: not self.morvale(s).get("busy") and self.current_dir() != "r000002" or
                     (world.exists() and world.read_text() != "damaged"), what="the repair")
        self.assertEqual(self.morvale().get("installed"), "2.0")
        mended = self.root / "versions" / self.current_dir() / "data" / "world.txt"
        self.assertEqual(mended.read_text(), "the world, second edition\n")
        self.shot("repaired")

        # 3.0 fails at once: Play goes back to 2.0 and the page says why.
        bad = self.pub.pack("alpha", "morvale-3.0", "exit=3")
        self.pub.release("alpha", 3, "3.0", bad)
        w.click("#refresh")
        w.wait_state(lambda s: self.morvale(s).get("update") == "3.0", what="3.0 offered")
        self.main_button("Update")
        w.wait_state(lambda s: self.morvale(s).get("installed") == "3.0" and not self.morvale(s).get("busy"), what="3.0")
        self.main_button("Play")
        w.wait_state(lambda s: self.morvale(s).get("installed") == "2.0" and not self.morvale(s).get("busy"), 40,
                     what="the way back to 2.0")
        self.assertTrue(self.ran(self.current_dir()), "2.0 started in its place")
        note = wait_until(lambda: w.finds("#hero .note") and w.text("#hero .note"), what="the page's words")
        self.assertEqual(note, "Version 3.0 didn't start, so the launcher went back to 2.0.")
        self.shot("rolled-back")


if __name__ == "__main__":
    import unittest

    unittest.main()
