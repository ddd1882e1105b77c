"""Signing in through the page's form: empty fields, a wrong password (the
email stays), an account whose email isn't confirmed and "Send it again",
the right password, and signing out."""

import json

from selenium.webdriver.common.keys import Keys

from window import DrivenTest, tearDownModule, wait_until  # noqa: F401


class Account(DrivenTest):
    def type_in(self, css, text):
        field = self.window.wait_for(css)
        field.clear()
        field.send_keys(text)

    def sign_in(self, email, password):
        w = self.window
        w.wait_for("#signin-form", visible=False)
        toggle = w.finds(".signin-toggle")
        if toggle and toggle[0].is_displayed() and not w.find("#signin-form").is_displayed():
            toggle[0].click()  # the smaller window folds the form behind its button
        self.type_in("#signin-email", email)
        self.type_in("#signin-password", password)
        w.find("#signin-password").send_keys(Keys.ENTER)

    def test_sign_in_refusals_confirmation_and_sign_out(self):
        self.publish_library()
        w = self.open()
        w.wait_state(lambda s: s.get("has_account") and not s.get("loading"), what="the account service")

        # Empty fields: the form says what is missing and nothing is sent.
        w.click("#signin-form button[type=submit]")
        check = wait_until(lambda: w.text("#form-check"), what="the form's check")
        self.assertIn("email", check.lower())
        self.shot("signin-empty")

        # A wrong password: the service's words; the email stays, the password goes.
        self.sign_in(self.account[0], "not-the-password")
        words = wait_until(lambda: [t for t in w.texts("#notices .banner") if "match" in t], what="the refusal")
        self.assertEqual(words, ["That email and password don't match an account. Check them and try again."])
        self.assertEqual(w.find("#signin-email").get_attribute("value"), self.account[0])
        self.assertEqual(w.find("#signin-password").get_attribute("value"), "")
        self.assertFalse((self.root / "account.json").exists())
        self.keep("window-driven-signin-refused")

        # An unconfirmed account signs in, and its menu offers the email again.
        self.sign_in("new@example.com", "Fresh-Paint-Door-42")
        w.wait_state(lambda s: s.get("signed_in") and s.get("unconfirmed"), what="signed in, unconfirmed")
        w.click(".avatar-button")
        self.assertIn("Confirm your email address", w.text("#account-menu"))
        w.click("#account-menu [data-do=resend]")
        w.wait_state(lambda s: "sent the email again" in json.dumps(s), what="the email sent again")
        self.shot("unconfirmed-resent")
        self.assertTrue((self.root / "account.json").exists())

        # Sign out, then in with the confirmed account.
        if not w.finds("#account-menu"):
            w.click(".avatar-button")
        w.click("#account-menu [data-do=signOut]")
        w.wait_state(lambda s: not s.get("signed_in"), what="signed out")
        self.assertFalse((self.root / "account.json").exists())
        self.sign_in(*self.account)
        w.wait_state(lambda s: s.get("signed_in") and not s.get("unconfirmed"), what="signed in")
        self.assertEqual(w.text(".avatar-words"), "Signed in")
        self.assertTrue((self.root / "account.json").exists())
        self.assertNotIn(self.account[1], (self.root / "account.json").read_text())
        self.shot("signed-in")
        w.click(".avatar-button")
        w.click("#account-menu [data-do=signOut]")
        w.wait_state(lambda s: not s.get("signed_in"), what="signed out")
        wait_until(lambda: w.finds(".signin-toggle"), what="the Sign in button")
        self.assertFalse((self.root / "account.json").exists())
        self.assertEqual(self.opened_addresses(), [])


if __name__ == "__main__":
    import unittest

    unittest.main()
