"""The real window in the player's language: the one kept in
window-options.json at the start, and another picked in the settings menu,
kept there for the next start."""

import json

from selenium.webdriver.support.ui import Select

from window import DrivenTest, tearDownModule, wait_until  # noqa: F401


class Languages(DrivenTest):
    def test_arabic_mirrors_the_window_and_german_is_kept_when_picked(self):
        self.publish_library()
        self.root.mkdir(parents=True, exist_ok=True)
        (self.root / "window-options.json").write_text(json.dumps({"language": "ar"}))
        w = self.open()
        s = w.wait_state(lambda s: len(s.get("games", [])) == 5 and not s.get("loading"), what="the list")
        self.assertEqual((s["language"], s["dir"]), ("ar", "rtl"))
        wait_until(lambda: w.driver.execute_script("return document.documentElement.dir") == "rtl", what="the page right to left")
        wait_until(lambda: w.text("#hero .main") == "تثبيت", what="Install in Arabic")
        rail, hero = w.driver.execute_script("return [document.getElementById('rail').getBoundingClientRect().left,"
                                             " document.querySelector('#hero .hero-body').getBoundingClientRect().left]")
        self.assertGreater(rail, hero, "the rail at the right")
        self.keep("window-driven-arabic")

        w.click(".settings-button")
        Select(w.wait_for("#language")).select_by_value("de")
        wait_until(lambda: w.text("#hero .main") == "Installieren", what="Install in German")
        self.assertEqual(w.driver.execute_script("return document.documentElement.dir"), "ltr")
        self.assertEqual(json.loads((self.root / "window-options.json").read_text())["language"], "de")
        self.assertEqual(w.text("#library-heading").lower(), "bibliothek")
        self.keep("window-driven-german")
