"""The download queue in the real window: three installs queued, drawn at
1040×720 and 720×520, one moved to the front, and the Downloads and updates
dialog; a killed launcher's queue going on at its next start from the bytes
already here; and the desktop's notices, shown by a real notification server
(dunst on the virtual display, on a session bus of the test's own) only
while the window is not in front, a click bringing the window back on its
game, and the scheduled run's notice with no window at all."""

import json
import os
import signal
import subprocess
import time

from window import PLAIN_LAUNCHER, DrivenTest, display, tearDownModule, wait_until  # noqa: F401


def act(w, game, action, place=None):
    args = [game, action] + ([place] if place is not None else [])
    return w.driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.morvaleAct(...arguments[0]).then((a) => done(a), (e) => done({error: String(e)}));", args)


class Queue(DrivenTest):
    def card(self, game_id, s=None):
        return self.window.card(game_id, s) or {}

    def slow_library(self, rate):
        """The library, each game 600 KiB, served at `rate` bytes a second."""
        self.publish_library(paid=False)
        data = {"data/world.bin": os.urandom(600 * 1024)}
        for folder, name, key in (("alpha", "morvale-1.0", "test-1"), ("puzzle", "puzzle-1.0", "test-2"),
                                  ("lanterns", "lanterns-1.0", "test-1")):
            desc = self.pub.pack(folder, name, "exit=0", data)
            self.pub.release(folder, 1, "1.0", desc, key=key)
            self.host.rule("/%s/%s.tar.gz" % (folder, name), {"rate": rate})

    def test_three_installs_wait_their_turn_and_the_settings(self):
        self.slow_library(120 * 1024)
        w = self.open()
        w.wait_state(lambda s: len(s.get("games", [])) == 4 and not s.get("loading"), what="the list")
        w.install()
        for name in ("Puzzle Garden", "Lanterns"):
            w.select_game(name)
            w.install()
        s = w.wait_state(lambda s: self.card("lanterns", s).get("queued") == 3, what="three queued")
        self.assertEqual(self.card("morvale", s).get("busy"), "install")
        self.assertEqual(self.card("puzzle", s).get("busy"), "queued")
        self.assertEqual(self.card("puzzle", s).get("queued"), 2)
        wait_until(lambda: w.texts(".card-line")[1:3] == ["Queued (2nd)", "Queued (3rd)"], what="the cards' places")
        self.assertEqual(w.text("#hero .panel-words"), "Queued (3rd)")
        self.keep("window-driven-queue")

        w.click("#hero [data-do=queueFront]")
        w.wait_state(lambda s: self.card("lanterns", s).get("queued") == 2, what="Lanterns first in line")
        self.assertEqual(w.texts(".card-line")[1:3], ["Queued (3rd)", "Queued (2nd)"])
        w.driver.set_window_rect(width=600, height=400)
        wait_until(lambda: w.driver.execute_script("return window.innerWidth") <= 730, what="the smallest window")
        self.keep("window-driven-queue-small")
        w.driver.set_window_rect(width=1040, height=720)
        wait_until(lambda: w.driver.execute_script("return window.innerWidth") >= 1000, what="the window again")

        w.click("#settings .settings-button")
        w.click("#settings-menu [data-do=openDownloads]")
        w.wait_for("#downloads-done")
        self.assertEqual(w.text("#downloads-title"), "Downloads and updates")
        self.keep("window-driven-settings")
        w.click("#downloads [data-mode=closed]")
        problem = wait_until(lambda: w.finds("#downloads .error") and w.text("#downloads .error"), what="the scheduler's words")
        self.assertIn("none can be reached on this computer", problem)
        self.assertEqual(w.state()["downloads"]["auto_update"], "open", "the setting stays off without a scheduler")
        self.shot("no-scheduler")
        w.click("#downloads-done")

        for path in list(self.host.rules):
            self.host.rule(path)
        w.wait_state(lambda s: all(self.card(g, s).get("installed") == "1.0" and not self.card(g, s).get("busy")
                                   for g in ("morvale", "puzzle", "lanterns")), 60, what="all three installed")
        order = [p for p, _ in self.host.requests if p.endswith(".tar.gz")]
        firsts = [order.index(p) for p in ("/alpha/morvale-1.0.tar.gz", "/lanterns/lanterns-1.0.tar.gz", "/puzzle/puzzle-1.0.tar.gz")]
        self.assertEqual(firsts, sorted(firsts), "in the queue's order: %s" % order)

    def test_a_killed_launchers_download_goes_on_at_its_next_start(self):
        self.slow_library(40 * 1024)
        w = self.open(attach=True)
        w.wait_state(lambda s: len(s.get("games", [])) == 4 and not s.get("loading"), what="the list")
        w.install()
        part = self.root / "downloads"

        def fetched():
            parts = list(part.glob("*.part")) if part.exists() else []
            return parts and parts[0].stat().st_size > 100 * 1024 and parts[0].stat().st_size

        # Past the window's first seconds: a launcher killed in them counts as
        # one its window took down, and the next start opens no window.
        wait_until(lambda: not (self.root / "window-trial").exists(), 15, what="the window's trial to end")
        kept = wait_until(fetched, 30, what="part of the download")
        os.kill(w.launcher.pid, signal.SIGKILL)
        w.launcher.wait()
        w.quit()
        self.window = None
        queued = json.loads((self.root / "queue.json").read_text())["items"]
        self.assertEqual([(i["game"], i["action"]) for i in queued], [("morvale", "install")])

        self.host.rule("/alpha/morvale-1.0.tar.gz")
        w = self.open()
        w.wait_state(lambda s: self.card("morvale", s).get("installed") == "1.0" and not self.card("morvale", s).get("busy"), 60,
                     what="the install, gone on by itself")
        ranges = [h.get("Range", "") for p, h in self.host.requests if p == "/alpha/morvale-1.0.tar.gz"]
        self.assertEqual(len(ranges), 2, ranges)
        self.assertGreaterEqual(int(ranges[1][len("bytes="):-1]), kept - 4096, ranges)
        self.assertTrue(any("Going on with 1 download" in line for line in (self.out / "webdriver.log").read_text().splitlines()))


class Notices(DrivenTest):
    auto_updates = True

    def setUp(self):
        super().setUp()
        # A session bus of the test's own, which starts nothing by itself: the
        # notification server is the dunst started here, on the test's display.
        config = self.work / "bus.conf"
        config.write_text('<busconfig><type>session</type><listen>unix:tmpdir=%s</listen><auth>EXTERNAL</auth>'
                          '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                          '<allow own="*"/></policy></busconfig>' % self.work)
        bus = subprocess.Popen(["dbus-daemon", "--config-file", str(config), "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(bus.wait)
        self.addCleanup(bus.terminate)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        bus.stdout.close()
        for _ in range(3):
            dunst = subprocess.Popen(["dunst"], env={**self.env, "DISPLAY": display().name}, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            try:
                wait_until(lambda: dunst.poll() is not None or self.dunstctl("is-paused").strip() == "false", 10, what="dunst")
            except AssertionError:
                pass
            if dunst.poll() is None:
                break
        self.addCleanup(dunst.wait)
        self.addCleanup(dunst.terminate)
        self.assertIsNone(dunst.poll(), "dunst runs")

    def dunstctl(self, *args):
        return subprocess.run(["dunstctl", *args], capture_output=True, text=True, env=self.env).stdout

    def shown(self):
        """The notices dunst shows or showed, by their summaries."""
        self.dunstctl("close-all")
        history = json.loads(self.dunstctl("history") or '{"data": [[]]}')["data"][0]
        return sorted(n["summary"]["data"] for n in history)

    def installed(self, game, version="1.0"):
        return lambda s: (self.window.card(game, s) or {}).get("installed") == version and not (self.window.card(game, s) or {}).get("busy")

    def test_a_notice_only_when_the_window_is_not_in_front_and_a_click_brings_it_back(self):
        self.publish_library(paid=False)
        w = self.open()
        w.wait_state(lambda s: len(s.get("games", [])) == 4 and not s.get("loading"), what="the list")
        launcher = wait_until(lambda: self.windows_shown(), what="the window")[-1]
        x = {**self.env, "DISPLAY": display().name}
        subprocess.run(["xdotool", "windowactivate", "--sync", launcher], env=x, check=True)
        self.assertEqual(act(w, "morvale", "install", ""), {"started": True})
        w.wait_state(self.installed("morvale"), what="Morvale installed in front of the player")
        time.sleep(0.5)
        self.assertEqual(self.shown(), [], "no notice for work the player watches")

        # Behind another window: the end is told, and a click shows the game.
        other = subprocess.Popen(["xmessage", "-geometry", "1280x800+0+0", "another window"], env=x)
        self.addCleanup(other.kill)
        wait_until(lambda: subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True, env=x).stdout.strip()
                   not in ("", launcher), what="the other window in front")
        self.assertEqual(act(w, "puzzle", "install", ""), {"started": True})
        w.wait_state(self.installed("puzzle"), what="Puzzle Garden installed behind another window")
        wait_until(lambda: self.dunstctl("count", "displayed").strip() == "1", what="the notice")
        self.dunstctl("action", "0")
        wait_until(lambda: "Puzzle Garden" in (w.driver.execute_script(
            "const c = document.querySelector('.card.selected'); return c ? c.title : ''") or ""), what="the game shown")
        self.shot("after-the-click")
        self.assertEqual(self.shown(), ["Puzzle Garden 1.0 is ready to play"])

        # The run the system's scheduler starts, with the window closed.
        w.quit()
        self.window = None
        two = self.pub.pack("alpha", "morvale-2.0", "exit=0")
        self.pub.release("alpha", 2, "2.0", two)
        options = json.loads((self.root / "window-options.json").read_text()) if (self.root / "window-options.json").exists() else {}
        options.update({"auto_update": "closed", "manual_games": ["puzzle"]})
        (self.root / "window-options.json").write_text(json.dumps(options))
        run = subprocess.run([PLAIN_LAUNCHER, *self.flags(), "-all", "-scheduled", "update"], capture_output=True, text=True,
                             env=self.env)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("Morvale: updated to 2.0.\n", run.stdout)
        self.assertIn("Puzzle Garden: not updated by itself (its setting is off).\n", run.stdout)
        self.assertEqual(self.shown(), ["Morvale 2.0 is ready to play", "Puzzle Garden 1.0 is ready to play"])

        # Without a notification service, a line in the log and nothing else.
        three = self.pub.pack("alpha", "morvale-3.0", "exit=0")
        self.pub.release("alpha", 3, "3.0", three)
        env = {**self.env, "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + str(self.work / "no-bus")}
        run = subprocess.run([PLAIN_LAUNCHER, *self.flags(), "-all", "-scheduled", "update"], capture_output=True, text=True, env=env)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("The desktop's notices can't be shown (", run.stderr)
        self.assertIn("Morvale: updated to 3.0.\n", run.stdout)


if __name__ == "__main__":
    import unittest

    unittest.main()
