"""A copy of a game found on the disk becomes its install from the window:
More's "Locate an installed copy…" (the system's folder chooser answered by
the test build's setting) asks before the copy's files move, the card shows
the copy being taken and what it says at the end; then More's "Verify files"
lists what is wrong with the install, and Repair is offered."""

import json
import os
import shutil

import scene
from window import DrivenTest, tearDownModule, wait_until  # noqa: F401


class Adopting(DrivenTest):
    def test_locate_an_installed_copy_then_verify_files(self):
        world = os.urandom(3 << 20)
        self.pub.pack("alpha", "morvale-1.0", "exit=0", {"data/world.bin": world, "data/small.bin": os.urandom(20000)}, store=True)
        self.pub.release("alpha", 1, "1.0", self.pub.work / "morvale-1.0.json")
        self.pub.catalogue(1, [scene.free_game("morvale", "Morvale", "alpha", "The first world.")])
        # The copy: the game's files as another computer had them, one missing, and a save of the player's.
        copy = self.work / "old-disk" / "Morvale"
        shutil.copytree(self.pub.work / "games" / "morvale-1.0", copy)
        (copy / "data" / "small.bin").unlink()
        (copy / "saves").mkdir()
        (copy / "saves" / "slot1.sav").write_bytes(b"saved")
        self.env["TESSARON_TEST_CHOSEN_FOLDER"] = str(copy)
        w = self.open()
        w.wait_state(lambda s: "adopt" in (w.card("morvale", s) or {}).get("actions", []), what="a copy can be taken")

        w.click(".gear")
        w.click(".gear-menu [data-do=chooseCopy]")
        w.wait_for("#adopt")
        self.assertEqual(w.text("#adopt-title"), "Take Morvale from this folder?")
        self.assertEqual(w.text("#adopt .adopt-folder"), str(copy))
        self.assertEqual(w.texts("#adopt button"), ["Cancel", "Copy instead", "Move the files"])
        self.shot("adopt-question")
        w.click("#adopt-go")
        w.wait_state(lambda s: w.card("morvale", s).get("installed") == "1.0" and not w.card("morvale", s).get("busy"),
                     timeout=60, what="Morvale 1.0 taken from the copy")
        note = wait_until(lambda: (lambda t: t if "installed from" in t else None)(w.text("#hero p.note")), what="the closing words")
        self.assertRegex(note, r"^Morvale 1\.0 is installed from " + str(copy) + r": 3\.\d MiB taken from it, [\d.]+ (KiB|bytes) fetched\.")
        self.assertIn("saves/slot1.sav (5 bytes)", note)
        self.assertFalse((copy / "data" / "world.bin").exists(), "on the same disk the copy's files moved")
        self.assertTrue((copy / "saves" / "slot1.sav").exists())
        self.assertFalse(self.host.requested("/alpha/morvale-1.0.tar.gz"), "the whole package was downloaded")
        self.keep("window-driven-adopted")

        # Verify files: a damaged file is listed, with Repair beside it.
        installed = self.root / "versions" / "r000001" / "data" / "world.bin"
        data = bytearray(installed.read_bytes())
        data[100] ^= 1
        installed.write_bytes(bytes(data))
        w.click(".gear")
        w.click(".gear-menu [data-do=act][data-action=verify]")
        w.wait_state(lambda s: (w.card("morvale", s).get("check") or {}).get("intact") is False, timeout=30, what="the files checked")
        wait_until(lambda: w.texts("#hero .check-list li") == ["data/world.bin: damaged"], what="the damaged file listed")
        self.assertIn("Repair mends it", w.text("#hero .files-check .note"))
        self.shot("verify-files")
        w.click("#hero .files-check button")
        w.wait_state(lambda s: not w.card("morvale", s).get("busy") and not w.card("morvale", s).get("check"),
                     timeout=60, what="the repair")
        current = json.loads((self.root / "state.json").read_text())["current"]["dir"]
        self.assertEqual((self.root / "versions" / current / "data" / "world.bin").read_bytes(), world)
