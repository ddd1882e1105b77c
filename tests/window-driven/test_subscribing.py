"""Subscribing: the offer's notes, the tick that turns Subscribe on, the
checkout inside the window, and "You're subscribed" once it is paid."""

import unittest

from selenium.webdriver.common.by import By

import scene
from window import DrivenTest, tearDownModule, wait_until  # noqa: F401


@unittest.skipUnless(scene.can_bind_443(), "the checkout's https front needs port 443 on 127.0.0.2 (root)")
class Subscribing(DrivenTest):
    def test_the_notes_the_tick_the_checkout_and_the_subscription(self):
        self.publish_library()
        self.signed_in()
        w = self.open()
        w.wait_state(lambda s: s.get("signed_in") and s.get("offer"), what="the offer")
        w.click(".sub-line [data-do=openSubscribe]")
        w.wait_for("#subscribe")
        self.assertTrue(w.text(".offer-price"))
        self.assertTrue(w.text(".offer-reset"))
        go = w.find("#subscribe-go")
        self.assertFalse(go.is_enabled(), "Subscribe waits for the tick")
        self.shot("offer")
        w.click("#subscribe-tick")
        wait_until(lambda: w.find("#subscribe-go").is_enabled(), what="Subscribe to turn on")
        w.click("#subscribe-go")

        frame = w.wait_for("#checkout-frame iframe", 30)
        wait_until(lambda: self.front.seen, what="the frame to load from the front")
        self.assertIn("/checkout/sub_", self.front.seen[-1][1])
        w.driver.switch_to.frame(frame)
        wait_until(lambda: w.driver.find_elements(By.ID, "pay"), what="the Pay button")[0].click()
        wait_until(lambda: w.driver.find_elements(By.ID, "paid"), what="the thanks")
        w.driver.switch_to.default_content()
        state = w.wait_state(lambda s: (s.get("subscription") or {}).get("subscribed"), 30, what="subscribed")
        self.assertTrue(state["subscription"]["words"].startswith("You're subscribed"), state["subscription"])
        words = wait_until(lambda: w.finds(".sub-words") and w.text(".sub-words"), what="the subscription's words")
        self.assertIn("You're subscribed", words)
        self.assertFalse(w.find("#checkout").is_displayed())
        self.assertEqual(self.opened_addresses(), [])
        self.keep("window-driven-subscribed")


if __name__ == "__main__":
    unittest.main()
