"""Buying a paid game through the checkout inside the window: the provider's
page loads in the dialog's frame (https, a certificate only the driven
session trusts), Close and "Open in your browser" do what they say, and
paying inside the frame makes the game Owned and installs it with a
download grant. Nothing reaches the browser unless the player asks."""

import time
import unittest

from selenium.common.exceptions import NoSuchFrameException
from selenium.webdriver.common.by import By

import scene
from window import DrivenTest, tearDownModule, wait_until  # noqa: F401


@unittest.skipUnless(scene.can_bind_443(), "the checkout's https front needs port 443 on 127.0.0.2 (root)")
class Buying(DrivenTest):
    def open_checkout(self):
        w = self.window
        w.select_game("Sky Isles")
        wait_until(lambda: w.text("#hero .main") == "Buy", what="the Buy button")
        w.click("#hero .main")
        w.wait_for("#checkout")
        frame = w.wait_for("#checkout-frame iframe")
        return frame

    def test_pays_inside_the_frame_and_installs_with_a_grant(self):
        self.publish_library()
        self.signed_in()
        w = self.open()
        w.wait_state(lambda s: s.get("signed_in") and w.card("sky_isles", s), what="signed in with the library")

        # A popup the checkout opens goes to the browser; a frame sent to
        # another host stays where it was, and the log says why.
        frame = self.open_checkout()

        def provider_page():
            # The frame's document is its blank one until the provider's page arrives.
            w.driver.switch_to.default_content()
            w.driver.switch_to.frame(frame)
            return w.driver.find_elements(By.ID, "terms")

        wait_until(provider_page, what="the provider's page")[0].click()
        wait_until(self.opened_addresses, what="the popup to reach the browser")
        self.assertEqual(self.opened_addresses(), [self.front.base() + "/terms/sale"])
        w.driver.find_element(By.ID, "bank").click()
        log = self.out / "webdriver.log"
        wait_until(lambda: "refused to load https://bank.example/3ds in a frame" in log.read_text(errors="replace"),
                   what="the refused frame in the log")
        self.assertTrue(w.driver.find_elements(By.ID, "pay"), "the frame kept the checkout")
        w.driver.switch_to.default_content()
        self.opened.unlink()
        time.sleep(1)  # one address a second reaches the browser

        # Close: the dialog goes and the card offers Buy again.
        w.click("#checkout-close")
        wait_until(lambda: not w.find("#checkout").is_displayed(), what="the dialog to close")
        w.wait_state(lambda s: not s.get("checkout") and not w.card("sky_isles", s).get("busy"), what="the checkout to end")

        # Open in your browser: the address goes to the browser, the dialog closes,
        # the card waits for the purchase until cancelled.
        self.open_checkout()
        w.click("#checkout-browser")
        wait_until(self.opened_addresses, what="the browser to be asked")
        self.assertEqual(len(self.opened_addresses()), 1)
        self.assertTrue(self.opened_addresses()[0].startswith(self.front.base() + "/checkout/"))
        wait_until(lambda: not w.find("#checkout").is_displayed(), what="the dialog to close")
        w.click(".panel-cancel")
        w.wait_state(lambda s: not w.card("sky_isles", s).get("busy"), what="the wait to stop")

        # Pay inside the frame.
        frame = self.open_checkout()
        wait_until(lambda: any(m == "GET" for m, _ in self.front.seen[-1:]), what="the frame to load from the front")
        w.driver.switch_to.frame(frame)
        pay = wait_until(lambda: w.driver.find_elements(By.ID, "pay"), what="the provider's Pay button")[0]
        w.driver.switch_to.default_content()
        time.sleep(0.5)  # the frame's page painted
        self.keep("window-driven-checkout")
        w.driver.switch_to.frame(frame)
        pay.click()

        def thanked():
            try:
                return w.driver.find_elements(By.ID, "paid")
            except NoSuchFrameException:
                return True  # the dialog closed once paid, and its frame with it

        wait_until(thanked, what="the provider's thanks")
        w.driver.switch_to.default_content()
        w.wait_state(lambda s: w.card("sky_isles", s).get("owned"), what="Sky Isles owned")
        wait_until(lambda: not w.find("#checkout").is_displayed(), what="the dialog to close once paid")
        self.assertIn("Owned", w.texts("#hero .chip"))
        self.shot("owned")

        wait_until(lambda: w.text("#hero .main") == "Install", what="Install offered")
        w.install()
        w.wait_state(lambda s: w.card("sky_isles", s).get("installed") == "1.0", 60, what="Sky Isles installed")
        self.assertEqual(len(self.opened_addresses()), 1, "only the asked-for opening reaches the browser")
        self.shot("installed")


if __name__ == "__main__":
    unittest.main()
