"""The smallest window, 720×520: the rail folds to its covers and nothing of
the top bar, the library, the game or the footer is cut off; a folded tile
still shows its game's download."""

import os

from window import DrivenTest, tearDownModule, wait_until  # noqa: F401

OUTSIDE = """
const w = window.innerWidth, h = window.innerHeight, out = [];
for (const el of document.querySelectorAll(arguments[0])) {
  const r = el.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) continue;
  if (r.left < -0.5 || r.top < -0.5 || r.right > w + 0.5 || r.bottom > h + 0.5)
    out.push((el.id || el.className || el.tagName) + ' ' + JSON.stringify([r.left, r.top, r.right, r.bottom]));
}
return out;"""


class SmallWindow(DrivenTest):
    def test_the_smallest_window_folds_the_rail_and_cuts_nothing(self):
        self.publish_library()
        w = self.open()
        w.wait_state(lambda s: len(s.get("games", [])) == 5 and not s.get("loading"), what="the list")
        w.driver.set_window_rect(width=600, height=400)
        size = wait_until(lambda: (lambda v: v if v[0] <= 730 and v[1] <= 530 else None)(
            w.driver.execute_script("return [window.innerWidth, window.innerHeight]")), what="the window to shrink")
        self.assertEqual(size, [720, 520], "the window stops at its smallest size")

        rail = w.driver.execute_script("return document.getElementById('rail').getBoundingClientRect().width")
        self.assertLessEqual(rail, 100, "the rail folds to its covers")
        self.assertEqual(w.driver.execute_script(OUTSIDE, "#topbar, #rail, #main, #footer, #hero .main, #hero h1, "
                                                 ".card, .brand, #download-limit, #build"), [])
        self.assertFalse(w.driver.execute_script(
            "return document.documentElement.scrollWidth > window.innerWidth"), "no sideways scrolling")
        self.assertTrue(w.find("#hero .main").is_displayed())
        self.keep("window-driven-small")

        # The question where a game goes fits too, its buttons in reach.
        w.click("#hero .main")
        w.wait_for("#place-go")
        self.assertEqual(w.driver.execute_script(OUTSIDE, "#place .dialog, #place .place-option, #place-choose, #place-go, #place-cancel"),
                         [])
        self.shot("small-place-question")
        w.click("#place-cancel")

    def test_the_folded_rail_shows_a_download_on_its_tile(self):
        self.publish_library(behaviour="exit=0", paid=False, extra={"data/world.bin": os.urandom(3 << 20)})
        self.host.rule("/alpha/morvale-1.0.tar.gz", {"rate": 200_000})
        w = self.open()
        w.wait_state(lambda s: len(s.get("games", [])) == 4 and not s.get("loading"), what="the list")
        w.driver.set_window_rect(width=600, height=400)
        wait_until(lambda: w.driver.execute_script("return window.innerWidth") <= 730, what="the window to shrink")
        w.install()
        # Another game in view: only the rail's tile says how Morvale's download goes.
        w.wait_state(lambda s: w.card("morvale", s).get("busy") == "install", what="the install under way")
        w.select_game("Puzzle Garden")
        tile = ".card[data-game=morvale]"
        label = wait_until(lambda: (lambda t: t if t and "Downloading" in t and "%" in t else None)(w.find(tile).get_attribute("aria-label")),
                           what="the tile's words")
        self.assertRegex(label, r"^Morvale\. Downloading( [\d.]+)?, \d+%$")
        self.assertEqual(w.find(tile).get_attribute("title"), w.find(tile).get_attribute("aria-label"))
        bar = w.driver.execute_script(
            "const b = document.querySelector(arguments[0] + ' .tile-bar');"
            "if (!b || getComputedStyle(b).display === 'none') return null;"
            "const r = b.getBoundingClientRect(), f = b.querySelector('.bar-fill').getBoundingClientRect();"
            "return [r.width, f.width];", tile)
        self.assertIsNotNone(bar, "a bar on the tile")
        self.assertGreater(bar[0], 30)
        wait_until(lambda: w.driver.execute_script(
            "const f = document.querySelector(arguments[0] + ' .tile-bar .bar-fill'); return f && f.getBoundingClientRect().width > 0;", tile),
            what="the bar to fill")
        self.shot("small-download")


if __name__ == "__main__":
    import unittest

    unittest.main()
