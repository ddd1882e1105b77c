"""The real window through the desktop's accessibility interface (AT-SPI),
as a screen reader finds it: on a session bus of the test's own, the
window's tree walked with pyatspi."""

import os
import warnings
import subprocess
import time
import unittest

from window import DrivenTest, _die_with_parent, wait_until
import window


def session_bus():
    """A private session bus; its address goes into this process's
    environment before pyatspi first connects, and to the launcher's."""
    r, w = os.pipe()
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % w], pass_fds=(w,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
    os.close(w)
    address = b""
    while not address.endswith(b"\n"):
        chunk = os.read(r, 256)
        if not chunk:
            raise RuntimeError("dbus-daemon did not start")
        address += chunk
    os.close(r)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address.decode().strip()
    return proc, address.decode().strip()


BUS, ADDRESS = session_bus()
# pyatspi still asks for interfaces the old way.
warnings.filterwarnings("ignore", category=DeprecationWarning)
import pyatspi  # noqa: E402  (after the bus is there)
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402


def text_of(n):
    try:
        t = n["node"].queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""


def walk(node, depth=0, out=None):
    out = [] if out is None else out
    try:
        role = node.getRoleName()
        name = node.name or ""
        states = node.getState().getStates()
        attrs = dict(a.split(":", 1) for a in node.getAttributes() if ":" in a)
    except Exception:
        return out
    out.append({"depth": depth, "role": role, "name": name, "states": [pyatspi.stateToString(s) for s in states], "attrs": attrs,
                "node": node})
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)
    return out


def tearDownModule():
    window.tearDownModule()
    BUS.terminate()
    BUS.wait()


# What a player operates, by its accessible role.
CONTROLS = {"push button", "toggle button", "check box", "radio button", "entry", "password text", "combo box", "link", "menu item",
            "spin button", "slider"}


class Accessibility(DrivenTest):
    def setUp(self):
        super().setUp()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = ADDRESS
        self.env.pop("NO_AT_BRIDGE", None)

    def app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and "tessaron" in (a.name or "").lower():
                return a
        return None

    def tree(self):
        return walk(wait_until(self.app, 20, what="the launcher on the accessibility bus"))

    def shown(self, nodes):
        return [n for n in nodes if "showing" in n["states"] and "visible" in n["states"]]

    def unnamed_controls(self, nodes):
        return ["%s at depth %d" % (n["role"], n["depth"]) for n in self.shown(nodes) if n["role"] in CONTROLS and not n["name"].strip()]

    def focused(self):
        for n in self.tree():
            if "focused" in n["states"] and n["role"] in CONTROLS:
                return n
        return None

    def extents(self, n):
        e = n["node"].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def test_every_control_is_named_dialogs_hold_the_focus_and_news_is_announced(self):
        self.publish_library()
        w = self.open()
        w.wait_state(lambda s: len(s.get("games", [])) == 5 and not s.get("loading"), what="the list")
        nodes = wait_until(lambda: (lambda t: t if any(n["name"] == "Install" for n in t) else None)(self.tree()), 20,
                           what="the page in the tree")
        controls = [n for n in self.shown(nodes) if n["role"] in CONTROLS]
        self.assertGreater(len(controls), 10, [n["role"] for n in nodes])
        self.assertEqual(self.unnamed_controls(nodes), [])
        names = [n["name"] for n in controls]
        for want in ("Refresh the list of games", "Morvale. Not installed", "Install", "Sign in", "Email address", "Password"):
            self.assertIn(want, names)
        # The banners are a polite live region, there before anything is said in it.
        self.assertTrue([n for n in nodes if n["attrs"].get("live") == "polite" or n["attrs"].get("container-live") == "polite"],
                        "a polite live region")

        # The order of focus follows the screen: the top bar, the rail from
        # the top, then the selected game.
        w.driver.execute_script("document.activeElement && document.activeElement.blur()")
        stops = []
        for _ in range(12):
            ActionChains(w.driver).send_keys(Keys.TAB).perform()
            n = wait_until(self.focused, 5, what="a focused control")
            stops.append((n["name"], self.extents(n)))
        # Where each stop is on the page: the frame's extents less what the
        # window draws above the page.
        frame = [n for n in self.tree() if n["role"] == "frame"][0]
        fx, fy, _fw, fh = self.extents(frame)
        above = fh - w.driver.execute_script("return innerHeight")
        bar, rail_width = w.driver.execute_script(
            "return [document.getElementById('topbar').getBoundingClientRect().bottom, document.getElementById('rail').getBoundingClientRect().right]")
        region = [0 if y - fy - above < bar else 1 if x - fx < rail_width else 2 for _name, (x, y, _w, _h) in stops]
        self.assertEqual(region, sorted(region), stops)
        rail = [y for (_name, (x, y, _w, _h)), r in zip(stops, region) if r == 1]
        self.assertEqual(rail, sorted(rail), stops)
        self.assertEqual([name for (name, _), r in zip(stops, region) if r == 1][:2], ["Refresh the list of games", "Morvale. Not installed"])
        self.assertEqual(len(rail), 6, stops)

        # A dialog is modal and holds the focus; its controls are named.
        w.find("[data-do=openSubscribe]").click()
        w.wait_for("#subscribe-tick")
        def dialog():
            for n in self.tree():
                if n["role"] == "dialog" and "showing" in n["states"]:
                    return n
            return None
        d = wait_until(dialog, 10, what="the subscribe dialog")
        self.assertIn("modal", d["states"])
        self.assertEqual(d["name"], "Subscribe to Morvale")
        inside = walk(d["node"])
        self.assertTrue([n for n in inside if "focused" in n["states"]], "the focus is inside the dialog")
        self.assertEqual(self.unnamed_controls(inside), [])
        w.find("[data-do=closeSubscribe]").click()

        # Folded, each tile still says its game and state.
        w.driver.set_window_rect(width=600, height=400)
        wait_until(lambda: w.driver.execute_script("return innerWidth") <= 730, what="the smallest window")
        folded = wait_until(lambda: (lambda t: t if any(n["name"].startswith("Harbor Lights.") for n in self.shown(t)) else None)(self.tree()),
                            20, what="the folded rail")
        self.assertEqual(self.unnamed_controls(folded), [])
        tiles = sorted(n["name"] for n in self.shown(folded) if n["role"] == "push button" and ". " in n["name"])
        self.assertEqual(tiles, ["Harbor Lights. Not installed", "Lanterns. Not installed", "Morvale. Not installed",
                                 "Puzzle Garden. Not installed", "Sky Isles. Buy once, 9 EUR"])
        self.shot("folded-rail")

    def test_the_form_check_is_said_at_once(self):
        self.publish_library()
        w = self.open()
        w.wait_state(lambda s: len(s.get("games", [])) == 5 and not s.get("loading"), what="the list")
        w.find("#signin-form button[type=submit]").click()
        said = wait_until(lambda: [n for n in self.shown(self.tree()) if n["name"] == "" and n["attrs"].get("live") == "assertive"
                                   and "Enter your email address" in text_of(n)], 10, what="the check as an assertive live region")
        self.assertTrue(said)


if __name__ == "__main__":
    unittest.main()
