"""First open: the catalogue's games in its order, the first one selected,
the launcher's version in the footer; a refresh, refused while the list is
still being read."""

from window import DrivenTest, tearDownModule, wait_until  # noqa: F401


class Library(DrivenTest):
    def test_first_open_shows_the_catalogue_in_order_and_refreshes_once_at_a_time(self):
        self.publish_library()
        w = self.open()
        w.wait_state(lambda s: len(s.get("games", [])) == 5 and not s.get("loading"), what="the five games")
        names = wait_until(lambda: (lambda t: t if len(t) == 5 else None)(w.texts(".card .card-name")), what="five cards")
        self.assertEqual(names, ["Morvale", "Puzzle Garden", "Sky Isles", "Lanterns", "Harbor Lights"])
        selected = w.finds(".card.selected")
        self.assertEqual([e.get_attribute("data-game") for e in selected], ["morvale"])
        self.assertEqual(w.find(".card.selected").get_attribute("aria-current"), "true")
        self.assertIn("Morvale", w.text("#hero"))
        self.assertEqual(w.text("#build"), "Launcher version 5")
        self.keep("window-driven-library")

        # A slow catalogue: the refresh button stays off while it is read, and
        # a second refresh asked meanwhile is refused with the launcher's words.
        self.host.rule("/catalogue.json", {"rate": 400})
        before = len(self.host.requested("/catalogue.json"))
        w.click("#refresh")
        wait_until(lambda: w.find("#refresh").get_attribute("disabled") is not None, 5, 0.05, what="the refresh button to turn off")
        again = w.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.morvaleRefresh().then(done, (e) => done({error: String(e)}));")
        self.assertEqual(again, {"refused": "The launcher is already reading the list."})
        self.host.rule("/catalogue.json")
        wait_until(lambda: w.find("#refresh").get_attribute("disabled") is None, 30, what="the reading to end")
        self.assertEqual(len(self.host.requested("/catalogue.json")), before + 1)
        self.assertEqual(w.texts(".card .card-name")[0], "Morvale")
        self.assertEqual(self.opened_addresses(), [])


if __name__ == "__main__":
    import unittest

    unittest.main()
