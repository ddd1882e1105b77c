"""The launcher's real window, started by WebKitGTK's WebDriver and driven
through Selenium: a virtual display with a small window manager, the test
launcher's arguments and environment, and the calls the flows share (the
pushed state, clicks and keys, screenshots)."""

import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import time
import unittest
import urllib.request
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

import scene

WEBKIT_WEBDRIVER = os.environ.get("WEBKIT_WEBDRIVER", "")
DRIVEN_LAUNCHER = os.environ.get("DRIVEN_LAUNCHER", "")
DRIVEN_USAGE_LAUNCHER = os.environ.get("DRIVEN_USAGE_LAUNCHER", "")
PLAIN_LAUNCHER = os.environ.get("PLAIN_LAUNCHER", "")
OUTPUT = Path(os.environ.get("DRIVEN_OUTPUT", "/tmp/driven-output"))
# Where the steps kept for the README go too, when asked (DRIVEN_DOCS=docs).
DOCS = os.environ.get("DRIVEN_DOCS", "")


def _die_with_parent():
    """Ends a helper program with the test's process, however that ends (a
    test killed at its time limit must leave nothing holding CTest's pipe)."""
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Display:
    """Xvfb on a display it picks itself, with openbox as its window manager."""

    def __init__(self):
        r, w = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                        "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       preexec_fn=_die_with_parent)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.name = ":" + number.decode().strip()
        self.manager = subprocess.Popen(["openbox", "--sm-disable"], env={**os.environ, "DISPLAY": self.name},
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        time.sleep(0.3)

    def close(self):
        for p in (self.manager, self.server):
            p.terminate()
            p.wait()


# No call to the driver waits for ever: a hung one fails its test.
RemoteConnection.set_timeout(60)

# The name the launcher gives its automation sessions (None: ask for any browser).
BROWSER_NAME = "tessaron-launcher"


class DrivenOptions(Options):
    """WebKitGTK's options, with the certificates its automation session trusts."""

    def __init__(self, certificates):
        super().__init__()
        self.certificates = certificates

    def to_capabilities(self):
        caps = super().to_capabilities()
        caps.pop("platform", None)  # not a W3C capability
        if not BROWSER_NAME:
            caps.pop("browserName", None)
        if self.certificates:
            caps[Options.KEY]["certificates"] = [{"host": h, "certificateFile": str(f)} for h, f in self.certificates]
        return caps


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(check, timeout=20.0, step=0.1, what="the condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


class Window:
    """A launcher started by WebKitWebDriver with `args`; `driver` is the
    Selenium session on its window. With `attach`, the test starts the
    launcher itself (its automation server on a port of the run's) and the
    driver connects to it: a session can then end (WebKitWebDriver ends it
    when the page's process crashes) and a new one drive the same window."""

    def __init__(self, display, program, args, env, log, certificates=(), attach=False):
        port = free_port()
        self.log = log
        self.display = display
        self.launcher = None
        command = [WEBKIT_WEBDRIVER, "--port=%d" % port]
        if attach:
            target = free_port()
            self.launcher = subprocess.Popen([program, *args], stdout=log, stderr=subprocess.STDOUT, preexec_fn=_die_with_parent,
                                             env={**env, "DISPLAY": display.name, "WEBKIT_INSPECTOR_SERVER": "127.0.0.1:%d" % target})
            wait_until(lambda: _accepts(target), 20, what="the launcher's automation server")
            command.append("--target=127.0.0.1:%d" % target)
        self.driver_proc = subprocess.Popen(command, env={**env, "DISPLAY": display.name}, stdout=log, stderr=subprocess.STDOUT,
                                            preexec_fn=_die_with_parent)
        wait_until(lambda: _accepts(port), 10, what="WebKitWebDriver to listen")
        self.address = "http://127.0.0.1:%d" % port
        self.options = DrivenOptions(certificates)
        if not attach:
            self.options.binary_location = program
            for a in args:
                self.options.add_argument(a)
        if BROWSER_NAME:
            self.options.set_capability("browserName", BROWSER_NAME)
        try:
            self.session()
        except Exception:
            self.quit()
            raise

    def session(self):
        """A new session on the window (the last one ended first)."""
        if getattr(self, "driver", None) is not None:
            try:
                self.driver.quit()
            except WebDriverException:
                pass
        self.driver = None
        self.driver = webdriver.Remote(command_executor=self.address, options=self.options)
        self.driver.set_script_timeout(30)
        # The session begins with the view, before the launcher's page has loaded.
        wait_until(lambda: self.driver.execute_script("return typeof window.morvaleState === 'function'"), 20,
                   what="the launcher's page")

    def state(self):
        """The state the launcher answers now (what it pushes to the page)."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.morvaleState().then((s) => done(s), (e) => done({error: String(e)}));")

    def wait_state(self, check, timeout=30.0, what="the state"):
        last = {}

        def probe():
            last["s"] = self.state()
            return check(last["s"])

        try:
            wait_until(probe, timeout, 0.2, what)
            return last["s"]
        except AssertionError:
            raise AssertionError("timed out waiting for %s; the last state: %s" % (what, json.dumps(last.get("s"))[:3000]))

    def card(self, game_id, state=None):
        for g in (state or self.state()).get("games", []):
            if g["id"] == game_id:
                return g
        return None

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def finds(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def wait_for(self, css, timeout=20.0, visible=True):
        def shown():
            found = self.finds(css)
            return found[0] if found and (not visible or found[0].is_displayed()) else None

        return wait_until(shown, timeout, what=css)

    # The rendered text, as the page's own innerText gives it (WebKitGTK's
    # driver answers an element's text empty).
    def text(self, css):
        return self.driver.execute_script("const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : '';", css)

    def texts(self, css):
        return self.driver.execute_script("return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim());", css)

    def click(self, css):
        self.wait_for(css).click()

    def install(self):
        """Presses Install and answers the question where the game goes with
        the folder it offers first, the launcher's own."""
        self.click("#hero .main")
        self.click("#place-go")

    def select_game(self, name):
        for card in self.finds(".card"):
            if name in card.get_attribute("title"):
                card.click()
                return
        raise AssertionError("no card named " + name)

    def shot(self, folder, name):
        """The window as the X server shows it (WebKitGTK's driver can't take
        a picture of a page drawn without the GPU)."""
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / (name + ".png")
        env = {**os.environ, "DISPLAY": self.display.name}
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tessaron Launcher$"], capture_output=True,
                               text=True, env=env).stdout.split()
        if found:
            subprocess.run(["import", "-window", found[-1], str(path)], env=env, check=True)
        return path

    def quit(self):
        try:
            if self.driver is not None:
                self.driver.quit()
        except WebDriverException:
            pass
        for p in (self.driver_proc, self.launcher):
            if p is None:
                continue
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def _accepts(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


_display = None


def display():
    global _display
    if _display is None:
        _display = Display()
    return _display


def tearDownModule():
    global _display
    if _display is not None:
        _display.close()
        _display = None


class DrivenTest(unittest.TestCase):
    """A scene of its own for each test: a data folder, the release host with
    a catalogue of five games, the account service double, a recording
    opener; `open()` starts the launcher's window on it."""

    account = ("ada@example.com", "s3cret-Horse-Battery")
    # Whether games update by themselves, as a player's launcher does: off
    # for the flows that press Update themselves.
    auto_updates = False

    def setUp(self):
        self.work = scene.temp_dir("driven-")
        self.root = self.work / "data"
        self.out = OUTPUT / self.id().split(".", 1)[1]
        shutil.rmtree(self.out, ignore_errors=True)
        self.out.mkdir(parents=True)
        self.host = scene.ReleaseHost()
        self.pub = scene.Publisher(self.host, self.work / "pub")
        self.double = None
        self.front = None
        self.window = None
        self.steps = 0
        # The browser the launcher would open: a program that writes down what it was given.
        bin_dir = self.work / "bin"
        bin_dir.mkdir()
        self.opened = self.work / "opened.txt"
        opener = bin_dir / "xdg-open"
        opener.write_text('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % self.opened)
        opener.chmod(0o755)
        self.env = {**os.environ, "PATH": "%s:%s" % (bin_dir, os.environ["PATH"])}
        self.env.pop("MORVALE_LAUNCHER_ROOT", None)
        # The game's own log folder is under the home folder: one of the test's own.
        self.env["HOME"] = str(self.work / "home")
        (self.work / "home").mkdir()

    def tearDown(self):
        if self.window is not None:
            self.window.quit()
        # The launcher outlives its window while a game it started runs.
        subprocess.run(["pkill", "-KILL", "-f", str(self.root)], check=False)
        for part in (self.front, self.double):
            if part is not None:
                part.close()
        self.host.close()
        shutil.rmtree(self.work, ignore_errors=True)

    # ---- The scene ----

    def publish_library(self, behaviour="exit=0 sleep_ms=1500", paid=True, extra=None):
        """Morvale 1.0 and Puzzle Garden 1.0 to install, and three more games
        in the catalogue (Sky Isles is paid and sold by the double)."""
        m = self.pub.pack("alpha", "morvale-1.0", behaviour, extra)
        self.pub.release("alpha", 1, "1.0", m)
        p = self.pub.pack("puzzle", "puzzle-1.0", "exit=0")
        self.pub.release("puzzle", 1, "1.0", p, key="test-2")
        games = [
            scene.free_game("morvale", "Morvale", "alpha", "The first world."),
            scene.free_game("puzzle", "Puzzle Garden", "puzzle", "Blocks that grow.", key="test-2"),
            scene.free_game("lanterns", "Lanterns", "lanterns", "A small game of light."),
            scene.free_game("harbor", "Harbor Lights", "harbor", "Ships at night."),
        ]
        if paid:
            self.start_double()
            s = self.pub.pack("sky", "sky-1.0", "exit=0 sleep_ms=500")
            sky_host = _FolderHost(self.double.files)
            self.pub.release("sky", 1, "1.0", s, host=sky_host)
            sky_host.copy_from(self.host, "/sky/sky-1.0.tar.gz")
            games.insert(2, {"id": "sky_isles", "name": "Sky Isles", "summary": "Islands in the clouds.", "access": "paid",
                             "product_id": "pro_sky", "price": "9 EUR", "channel": "alpha",
                             "release_url": self.double.url("/files/sky/release.json"), "key_id": "test-1"})
        self.pub.catalogue(1, games)

    def start_double(self, extra=()):
        if self.double is not None:
            return
        base = []
        if scene.can_bind_443():
            base = ["-checkout-base", "https://" + scene.CheckoutFront.ADDRESS]
        self.double = scene.AccountDouble(self.work, [
            "-account", "%s:%s" % self.account, "-unconfirmed", "new@example.com:Fresh-Paint-Door-42",
            "-game", "morvale:free", "-game", "puzzle:free", "-game", "sky_isles:paid", *base, *extra])
        if base:
            self.front = scene.CheckoutFront(self.work, self.double)

    def flags(self):
        f = ["-root", str(self.root), "-manifest-url", self.host.url("/alpha/release.json"),
             "-catalogue-url", self.host.url("/catalogue.json"), "-retry-delay", "10ms", "-stable-after", "1s"]
        if self.double is not None:
            f += ["-hub-url", self.double.url(), "-signin-url", self.double.url("/morvale/signin/"), "-poll", "1s"]
        return f

    def open(self, program=None, extra=(), attach=False):
        if not self.auto_updates:
            self.root.mkdir(parents=True, exist_ok=True)
            path = self.root / "window-options.json"
            options = json.loads(path.read_text()) if path.exists() else {}
            options.setdefault("auto_update", "never")
            path.write_text(json.dumps(options))
        log = open(self.out / "webdriver.log", "ab")
        self.addCleanup(log.close)
        certificates = [(scene.CheckoutFront.ADDRESS, self.front.cert)] if self.front else []
        self.window = Window(display(), program or DRIVEN_LAUNCHER, self.flags() + list(extra), self.env, log, certificates,
                             attach)
        return self.window

    def signed_in(self):
        """Signs the test account in before the window opens, as an earlier sign-in would have."""
        self.root.mkdir(parents=True, exist_ok=True)
        body = json.dumps({"email": self.account[0], "password": self.account[1]}).encode()
        req = urllib.request.Request(self.double.url("/auth/launcher/login"), data=body, method="POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req) as r:
            session = json.load(r)["session"]
        (self.root / "account.json").write_text(json.dumps({"token": session["token"], "expires_at": session["expires_at"]}))

    def shot(self, name):
        """A screenshot of this step in the test's output folder."""
        self.steps += 1
        return self.window.shot(self.out, "%02d-%s" % (self.steps, name))

    def keep(self, name):
        """This step's screenshot, copied to DRIVEN_DOCS too when that is set."""
        path = self.shot(name)
        if DOCS:
            shutil.copy(path, Path(DOCS) / (name + ".png"))

    def windows_shown(self):
        """The launcher's windows on the display, as the window manager sees them."""
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tessaron Launcher$"], capture_output=True, text=True,
                           env={**os.environ, "DISPLAY": display().name})
        return r.stdout.split()

    def ran(self, version_folder):
        path = self.root / "versions" / version_folder / "ran.txt"
        return path.read_text() if path.exists() else ""

    def opened_addresses(self):
        return self.opened.read_text().split() if self.opened.exists() else []


class _FolderHost:
    """Serves by writing files into a folder the account double serves."""

    def __init__(self, folder):
        self.folder = Path(folder)

    def serve(self, path, data):
        target = self.folder / path.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)

    def copy_from(self, host, path):
        self.serve(path, host.files[path])
