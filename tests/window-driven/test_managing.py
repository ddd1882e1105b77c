"""Managing the library in the window: the first install asks where the game
goes (the system's folder chooser answered by the test build's setting), the
card shows the room it takes and the time played, More moves it with its
progress, and More uninstalls it after its question."""

import ctypes
import os
import unittest

from window import DrivenTest, tearDownModule, wait_until  # noqa: F401

# Every event the page receives, kept by the page for the test to read.
RECORD_EVENTS = """
window.__events = [];
const receive = window.morvale.receive;
window.morvale.receive = (m) => {
  if (m && m.type === 'event' && m.event) window.__events.push(m.event);
  return receive(m);
};
"""


class Managing(DrivenTest):
    @unittest.skipUnless(os.geteuid() == 0, "another disk (a tmpfs) needs root")
    def test_install_to_a_chosen_folder_play_move_and_uninstall(self):
        self.publish_library(behaviour="exit=0 sleep_ms=1200", paid=False,
                             extra={"data/world.bin": os.urandom(48 << 20)})
        # The chosen folder is on a disk of its own, so the move copies.
        games = self.work / "games"
        games.mkdir()
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.mount(b"tmpfs", str(games).encode(), b"tmpfs", 0, b"size=512m") != 0:
            self.skipTest("this machine refuses a tmpfs mount")
        self.addCleanup(lambda: libc.umount2(str(games).encode(), 2))
        self.env["TESSARON_TEST_CHOSEN_FOLDER"] = str(games)
        w = self.open()
        w.wait_state(lambda s: "install" in (w.card("morvale", s) or {}).get("actions", []), what="Install offered")

        # Install asks where; "Choose another folder…" picks the chosen one.
        w.click("#hero .main")
        w.wait_for("#place")
        self.assertEqual(w.text("#place-title"), "Where should Morvale go?")
        options = w.texts("#place .place-option")
        self.assertEqual(len(options), 1)
        self.assertIn("(the launcher’s folder)", options[0])
        self.assertRegex(options[0], r"\n[\d.]+ (GiB|MiB) free$")
        w.click("#place-choose")
        wait_until(lambda: str(games) in w.text("#place .place-option.chosen"), what="the chosen folder picked")
        self.shot("install-place-question")
        w.click("#place-go")
        w.wait_state(lambda s: w.card("morvale", s).get("installed") == "1.0" and not w.card("morvale", s).get("busy"),
                     timeout=60, what="Morvale 1.0 installed")
        self.assertTrue((games / "morvale" / "versions" / "r000001" / "bin").exists())
        self.assertFalse((self.root / "versions" / "r000001").exists())
        fact = wait_until(lambda: (lambda t: t if " on " in t else None)(w.text("#hero .fact")), what="the room it takes")
        self.assertRegex(fact, r"^4\d\.\d MiB on " + str(games) + "$")

        # Played: the card counts it.
        wait_until(lambda: w.text("#hero .main") == "Play", what="the Play button")
        w.click("#hero .main")
        wait_until(lambda: (games / "morvale" / "versions" / "r000001" / "ran.txt").exists(), what="the game to start")
        w.wait_state(lambda s: w.card("morvale", s).get("last_played") and not w.card("morvale", s).get("busy"),
                     timeout=30, what="the session counted")
        wait_until(lambda: "Played less than a minute · last played today" in w.texts("#hero .fact"), what="the playtime")
        self.keep("window-driven-managing")

        # Move… back to the launcher's folder, with its progress.
        w.click(".gear")
        w.click(".gear-menu [data-do=askPlace]")
        w.wait_for("#place")
        self.assertEqual(w.text("#place-title"), "Move Morvale to another folder")
        self.assertIn("(the launcher’s folder)", w.text("#place .place-option.chosen"))
        w.driver.execute_script(RECORD_EVENTS)
        w.click("#place-go")
        w.wait_state(lambda s: w.card("morvale", s).get("place") == str(self.root) and not w.card("morvale", s).get("busy"),
                     timeout=60, what="the move to end")
        self.assertTrue((self.root / "versions" / "r000001" / "bin").exists())
        self.assertFalse((games / "morvale").exists())
        moving = [e for e in w.driver.execute_script("return window.__events") if e.get("stage") == "moving"]
        self.assertTrue(moving, "the move's progress reached the page")
        self.assertGreater(moving[-1].get("total", 0), 48 << 20)
        self.assertEqual(moving[-1].get("done"), moving[-1].get("total"))
        self.assertEqual(w.card("morvale").get("note", ""), "")

        # Uninstall… asks first, naming the room it frees.
        w.click(".gear")
        w.click(".gear-menu [data-do=askUninstall]")
        w.wait_for("#uninstall")
        self.assertEqual(w.text("#uninstall-title"), "Uninstall Morvale?")
        self.assertRegex(w.text("#uninstall-body p"), r"^This frees 4\d\.\d MiB\. Your saved games are kept only if the game keeps "
                                                      r"them outside its folder\.$")
        w.click("#uninstall .main")
        w.wait_state(lambda s: not w.card("morvale", s).get("installed") and not w.card("morvale", s).get("busy"),
                     timeout=30, what="Morvale uninstalled")
        self.assertEqual(list((self.root / "versions").iterdir()), [])
        wait_until(lambda: w.text("#hero .main") == "Install", what="Install offered again")

    def mount(self, source, target, kind, flags=0, data=None):
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.mount(source.encode(), str(target).encode(), kind.encode() if kind else None, flags,
                      data.encode() if data else None) != 0:
            self.skipTest("this machine refuses the mount")
        self.addCleanup(lambda: libc.umount2(str(target).encode(), 2))
        return lambda: libc.umount2(str(target).encode(), 2) == 0

    @unittest.skipUnless(os.geteuid() == 0, "a small disk (a tmpfs) needs root")
    def test_the_install_question_never_takes_a_folder_too_small(self):
        self.publish_library(behaviour="exit=0", paid=False, extra={"data/world.bin": os.urandom(4 << 20)})
        # A disk with less room than the launcher keeps free besides a game.
        small = self.work / "small"
        small.mkdir()
        self.mount("tmpfs", small, "tmpfs", 0, "size=24m")
        self.env["TESSARON_TEST_CHOSEN_FOLDER"] = str(small)
        w = self.open()
        w.wait_state(lambda s: (w.card("morvale", s) or {}).get("need"), what="what the install takes")
        w.click("#hero .main")
        w.wait_for("#place")
        self.assertRegex(w.text("#place-body p"), r"^Installing Morvale takes [\d.]+ MiB, and the launcher keeps 64\.0 MiB free besides\.$")
        w.click("#place-choose")
        wait_until(lambda: str(small) in w.text("#place .place-option.chosen"), what="the chosen folder picked")
        chosen = w.text("#place .place-option.chosen")
        self.assertRegex(chosen, r"\n[\d.]+ MiB free, not enough$")
        self.assertFalse(w.find("#place-go").is_enabled(), "Install can't be pressed for it")
        self.assertEqual(w.text("#place-room"),
                         f"There isn’t enough free space in {small} for Morvale. Choose another folder, or free some space.")
        self.shot("install-place-too-small")
        # The launcher's folder has the room, and Install takes it.
        w.find("#place .place-option input[data-path='']").click()
        wait_until(lambda: w.find("#place-go").is_enabled(), what="Install for the launcher's folder")
        self.assertEqual(w.finds("#place-room"), [])
        w.click("#place-go")
        w.wait_state(lambda s: w.card("morvale", s).get("installed") == "1.0" and not w.card("morvale", s).get("busy"),
                     timeout=60, what="Morvale 1.0 installed")
        self.assertEqual(list(small.iterdir()), [], "nothing went to the small disk")
        self.assertTrue((self.root / "versions" / "r000001").exists())

    @unittest.skipUnless(os.geteuid() == 0, "a disk that goes (a bind mount) needs root")
    def test_a_game_whose_disk_went_is_forgotten_and_its_files_kept(self):
        self.publish_library(behaviour="exit=0", paid=False)
        # The player's disk: a tmpfs seen at games/ through a bind mount, so
        # unmounting games/ takes the disk away and keeps what is on it.
        disk, games = self.work / "disk", self.work / "games"
        disk.mkdir()
        games.mkdir()
        self.mount("tmpfs", disk, "tmpfs", 0, "size=128m")
        unplug = self.mount(str(disk), games, None, 4096)  # MS_BIND
        self.env["TESSARON_TEST_CHOSEN_FOLDER"] = str(games)
        w = self.open()
        w.wait_state(lambda s: "install" in (w.card("morvale", s) or {}).get("actions", []), what="Install offered")
        w.click("#hero .main")
        w.click("#place-choose")
        wait_until(lambda: str(games) in w.text("#place .place-option.chosen"), what="the chosen folder picked")
        w.click("#place-go")
        w.wait_state(lambda s: w.card("morvale", s).get("installed") == "1.0" and not w.card("morvale", s).get("busy"),
                     timeout=60, what="Morvale 1.0 installed")
        self.assertTrue((disk / "morvale" / "versions" / "r000001").exists())

        self.assertTrue(unplug(), "the disk unplugged")
        w.click("#refresh")
        w.wait_state(lambda s: w.card("morvale", s).get("place_gone") and not s.get("loading"), what="the disk seen gone")
        line = wait_until(lambda: (lambda t: t if t == "Disk not connected" else None)(
            w.text(".card-item:first-child .card-line")), what="the rail's words")
        self.assertEqual(line, "Disk not connected")
        self.assertEqual(w.text("#hero .forget-words"), f"The files on {games} are left as they are.")
        self.assertEqual(w.texts("#hero .actions > button"), ["Forget this game"])
        self.shot("disk-gone")
        w.click("#hero [data-do=askUninstall]")
        w.wait_for("#uninstall")
        self.assertEqual(w.text("#uninstall-title"), "Forget Morvale?")
        self.assertEqual(w.text("#uninstall-body p"),
                         f"The launcher forgets that Morvale is installed. The files on {games} are left as they are.")
        w.click("#uninstall .main")
        w.wait_state(lambda s: not w.card("morvale", s).get("installed") and not w.card("morvale", s).get("busy"),
                     timeout=30, what="Morvale forgotten")
        wait_until(lambda: w.text("#hero .main") == "Install", what="Install offered again")
        self.assertTrue((disk / "morvale" / "versions" / "r000001" / "bin").exists(), "the files on the disk are kept")


if __name__ == "__main__":
    import unittest

    unittest.main()
