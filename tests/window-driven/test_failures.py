"""Installs that can't be done, each said in the page's words: the release
host down, a release signed with a key the launcher doesn't trust, and no
free space for the game."""

import ctypes
import os
import unittest

from window import DrivenTest, tearDownModule, wait_until  # noqa: F401


def mount_tmpfs(path, size):
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.mount(b"tmpfs", str(path).encode(), b"tmpfs", 0, ("size=%s" % size).encode()) == 0


def unmount(path):
    ctypes.CDLL(None, use_errno=True).umount2(str(path).encode(), 2)  # MNT_DETACH


class Failures(DrivenTest):
    def install_note(self):
        """Presses Install and answers the words the page shows once it fails."""
        w = self.window
        w.wait_state(lambda s: (w.card("morvale", s) or {}).get("actions"), what="Morvale's actions")
        wait_until(lambda: w.finds("#hero .main") and w.text("#hero .main") == "Install", what="Install")
        before = w.card("morvale").get("note")
        w.install()
        w.wait_state(lambda s: not w.card("morvale", s).get("busy") and w.card("morvale", s).get("note") not in (None, before), 40,
                     what="the install to fail anew")
        return wait_until(lambda: w.finds("#hero .note.error") and w.text("#hero .note.error"), what="the page's words")

    def test_a_bad_signature_a_troubled_host_and_the_host_down(self):
        self.publish_library(paid=False)
        m = self.pub.pack("alpha", "morvale-1.0", "exit=0")
        self.pub.release("alpha", 1, "1.0", m, key="other-1")
        w = self.open()
        self.assertEqual(self.install_note(), "This download didn't pass the launcher's checks, so nothing was installed. "
                                              "Try again later, and if it keeps happening, contact support.")
        self.keep("window-driven-bad-signature")

        self.host.rule("/alpha/release.json", {"status": 503})
        self.assertEqual(self.install_note(), "The server is having trouble right now. Try again in a few minutes.")
        self.shot("host-troubled")

        # The release host down: nothing listens there any more.
        self.host.close()
        note = self.install_note()
        self.assertEqual(note, "Can't reach the server. Check your connection and try again.")
        self.shot("host-down")
        self.assertFalse((self.root / "versions" / "r000001").exists())

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small tmpfs needs root")
    def test_no_free_space(self):
        # A first install too large for the disk is stopped by the question
        # where it goes (the install question's tests); an update that no
        # longer fits is refused by the install itself, in its own words.
        disk = self.work / "disk"
        disk.mkdir()
        if not mount_tmpfs(disk, "100m"):
            self.skipTest("this machine refuses a tmpfs mount")
        self.addCleanup(unmount, disk)
        self.root = disk / "data"
        self.publish_library(paid=False)
        w = self.open()
        wait_until(lambda: w.finds("#hero .main") and w.text("#hero .main") == "Install", what="Install")
        w.install()
        w.wait_state(lambda s: w.card("morvale", s).get("installed") == "1.0" and not w.card("morvale", s).get("busy"), 60,
                     what="Morvale 1.0 installed")
        two = self.pub.pack("alpha", "morvale-2.0", "exit=0", {"data/world.bin": os.urandom(30 << 20)})
        self.pub.release("alpha", 2, "2.0", two)
        w.click("#refresh")
        w.wait_state(lambda s: w.card("morvale", s).get("update") == "2.0" and not s.get("loading"), what="2.0 offered")
        wait_until(lambda: w.text("#hero .main") == "Update", what="Update")
        w.click("#hero .main")
        w.wait_state(lambda s: not w.card("morvale", s).get("busy") and w.card("morvale", s).get("note"), 40, what="the update to fail")
        note = wait_until(lambda: w.finds("#hero .note.error") and w.text("#hero .note.error"), what="the page's words")
        self.assertIn("There isn't enough free space to install Morvale 2.0", note)
        self.shot("no-space")
        self.assertEqual(w.card("morvale").get("installed"), "1.0", "1.0 stays")
