"""Keyboard only, in the real window: Tab goes through the page in reading
order, Enter and Space choose a game, Escape closes the menus and dialogs."""

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from window import DrivenTest, tearDownModule, wait_until  # noqa: F401

FOCUSED = ("const el = document.activeElement;"
           "return el ? (el.getAttribute('aria-label') || el.title || el.getAttribute('placeholder') || el.innerText.trim()) : '';")


class Keyboard(DrivenTest):
    def press(self, *keys):
        ActionChains(self.window.driver).send_keys(*keys).perform()

    def focused(self):
        return self.window.driver.execute_script(FOCUSED)

    def test_tab_order_enter_space_and_escape(self):
        self.publish_library()
        self.signed_in()
        w = self.open()
        w.wait_state(lambda s: len(s.get("games", [])) == 5 and not s.get("loading") and s.get("signed_in"), what="the list")
        wait_until(lambda: len(w.finds(".card")) == 5, what="five cards")
        w.driver.execute_script("document.activeElement && document.activeElement.blur()")

        names = []
        for _ in range(8):
            self.press(Keys.TAB)
            names.append(self.focused())
        # Each card's name leads what it says of the game.
        self.assertEqual([n.split(". ")[0] for n in names], ["Signed in to your Morvale account", "Refresh the list of games", "Morvale",
                                                             "Puzzle Garden", "Sky Isles", "Lanterns", "Harbor Lights", "Install"])
        self.assertEqual(names[2], "Morvale. Not installed")

        # Enter and Space on a card choose it.
        w.finds(".card")[1].send_keys(Keys.ENTER)
        wait_until(lambda: w.find(".card.selected").get_attribute("data-game") == "puzzle", what="Puzzle Garden chosen")
        w.finds(".card")[3].send_keys(Keys.SPACE)
        wait_until(lambda: w.find(".card.selected").get_attribute("data-game") == "lanterns", what="Lanterns chosen")
        self.shot("chosen-by-keys")

        # Escape closes the account menu, and the subscribe dialog, whose focus stays inside.
        w.find(".avatar-button").send_keys(Keys.ENTER)
        w.wait_for("#account-menu")
        self.press(Keys.ESCAPE)
        wait_until(lambda: not w.finds("#account-menu"), what="the menu to close")
        w.finds(".card")[0].send_keys(Keys.ENTER)
        w.wait_for(".sub-line [data-do=openSubscribe]").send_keys(Keys.ENTER)
        wait_until(lambda: w.find("#subscribe").is_displayed(), what="the subscribe dialog")
        self.assertEqual(w.driver.execute_script("return document.activeElement.id"), "subscribe-tick")
        for _ in range(6):
            self.press(Keys.TAB)
            self.assertTrue(w.driver.execute_script("return Boolean(document.activeElement.closest('#subscribe'))"),
                            "the focus stays in the dialog")
        self.shot("dialog-by-keys")
        self.press(Keys.ESCAPE)
        wait_until(lambda: not w.find("#subscribe").is_displayed(), what="the dialog to close")


if __name__ == "__main__":
    import unittest

    unittest.main()
