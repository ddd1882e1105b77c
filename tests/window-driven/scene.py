"""The far side of a driven window: a release host, a publisher that packs
and signs games with the tests' keys, the account service double, and the
checkout provider's https front. Everything runs on this computer, over
real sockets."""

import ctypes
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

PUBLISH = os.environ.get("PUBLISH", "")
ACCOUNT_DOUBLE = os.environ.get("ACCOUNT_DOUBLE", "")
TEST_GAME = os.environ.get("TEST_GAME", "")
KEYS = Path(os.environ.get("TEST_KEYS_DIR", "."))


class ReleaseHost:
    """An HTTP/1.1 file server on 127.0.0.1 with Range support. `rules` make
    a path misbehave: {"status": 503} answers that status; {"rate": N} sends
    the body at N bytes a second. Every request is recorded."""

    def __init__(self):
        self.files = {}
        self.rules = {}
        self.requests = []
        self.lock = threading.Lock()
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                with host.lock:
                    host.requests.append((path, dict(self.headers)))
                    body = host.files.get(path)
                    rule = dict(host.rules.get(path, {}))
                if "status" in rule:
                    self.send_response(rule["status"])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if body is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                start, status = 0, 200
                wanted = self.headers.get("Range", "")
                if wanted.startswith("bytes=") and wanted.endswith("-"):
                    start = int(wanted[6:-1])
                    if start >= len(body):
                        self.send_response(416)
                        self.send_header("Content-Range", "bytes */%d" % len(body))
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                    status = 206
                self.send_response(status)
                self.send_header("Content-Length", str(len(body) - start))
                if status == 206:
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
                self.send_header("Accept-Ranges", "bytes")
                self.end_headers()
                rate = rule.get("rate")
                try:
                    if not rate:
                        self.wfile.write(body[start:])
                        return
                    step = max(1, rate // 20)
                    for at in range(start, len(body), step):
                        self.wfile.write(body[at : at + step])
                        self.wfile.flush()
                        time.sleep(0.05)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def serve(self, path, data):
        with self.lock:
            self.files[path] = data

    def rule(self, path, rule=None):
        with self.lock:
            if rule is None:
                self.rules.pop(path, None)
            else:
                self.rules[path] = rule

    def requested(self, prefix):
        with self.lock:
            return [r for r in self.requests if r[0].startswith(prefix)]

    def close(self):
        if self.server is not None:
            self.server.shutdown()
            self.server.server_close()
            self.server = None


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(map(str, args)), r.stderr))
    return r.stdout


class Publisher:
    """Packs the test game (its behaviour.txt says what it does) and signs
    releases and the catalogue with the keys the test launcher trusts."""

    def __init__(self, host, work):
        self.host = host
        self.work = Path(work)
        self.work.mkdir(parents=True, exist_ok=True)

    def pack(self, folder, name, behaviour, extra=None, store=False):
        """Packs a game; serves it at /FOLDER/NAME.tar.gz and answers its description file.
        With `store`, its chunks go into a store served at /FOLDER/store/ too."""
        game = self.work / "games" / name
        shutil.rmtree(game, ignore_errors=True)
        (game / "bin").mkdir(parents=True)
        shutil.copy(TEST_GAME, game / "bin" / "game")
        (game / "behaviour.txt").write_text(behaviour)
        for rel, data in (extra or {}).items():
            (game / rel).parent.mkdir(parents=True, exist_ok=True)
            (game / rel).write_bytes(data)
        archive = self.work / (name + ".tar.gz")
        desc = self.work / (name + ".json")
        chunks = self.work / "store"
        more = ["-store", chunks] if store else []
        desc.write_text(run([PUBLISH, "pack", "-dir", game, "-exec", "bin/game", "-out", archive, "-level", "0", *more]))
        self.host.serve("/%s/%s.tar.gz" % (folder, name), archive.read_bytes())
        if store:
            for f in chunks.rglob("*"):
                if f.is_file():
                    self.host.serve("/%s/store/%s" % (folder, f.relative_to(chunks).as_posix()), f.read_bytes())
        return desc

    def release(self, folder, sequence, version, desc, key="test-1", host=None):
        """Signs a release of one package and serves it at /FOLDER/release.json."""
        out = self.work / ("release-%s-%d.json" % (folder, sequence))
        run([PUBLISH, "release", "-key", KEYS / (key + ".key"), "-channel", "alpha", "-version", version,
             "-sequence", str(sequence), "-package", "linux-amd64=%s" % desc, "-out", out])
        (host or self.host).serve("/%s/release.json" % folder, out.read_bytes())
        return out

    def catalogue(self, sequence, games):
        payload = self.work / "catalogue-payload.json"
        payload.write_text(json.dumps({"format": 1, "sequence": sequence, "games": games}))
        out = self.work / "catalogue.json"
        run([PUBLISH, "catalogue", "-key", KEYS / "test-1.key", "-in", payload, "-out", out])
        self.host.serve("/catalogue.json", out.read_bytes())


def free_game(id, name, folder, summary, key="test-1"):
    return {"id": id, "name": name, "summary": summary, "access": "free", "channel": "alpha",
            "release_url": folder + "/release.json", "key_id": key}


class AccountDouble:
    """The account service double, as its own program."""

    def __init__(self, work, args):
        port_file = Path(work) / "double.port"
        self.files = Path(work) / "double-files"
        self.files.mkdir(parents=True, exist_ok=True)
        self.proc = subprocess.Popen([ACCOUNT_DOUBLE, *args, "-files", str(self.files), "-paid-prefix", "/files/sky/",
                                      "-paid-game", "sky_isles", "-port-file", str(port_file)],
                                     stdout=subprocess.DEVNULL, preexec_fn=lambda: ctypes.CDLL(None).prctl(1, signal.SIGTERM))
        for _ in range(100):
            if port_file.exists() and port_file.read_text().strip():
                break
            time.sleep(0.05)
        self.port = int(port_file.read_text())

    def url(self, path=""):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class CheckoutFront:
    """The checkout provider's pages over https on 127.0.0.2:443 (no port in
    the address, as the provider's), with a certificate made for the run;
    each request is relayed to the account double, which shows and pays the
    checkouts. Binding port 443 needs root."""

    ADDRESS = "127.0.0.2"

    def __init__(self, work, double):
        work = Path(work)
        self.cert = work / "checkout-cert.pem"
        key = work / "checkout-key.pem"
        run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", self.cert, "-days", "2", "-subj", "/CN=" + self.ADDRESS,
             "-addext", "subjectAltName=IP:" + self.ADDRESS])
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, key)
        self.seen = []

        front = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def relay(self, method):
                length = int(self.headers.get("Content-Length", "0") or 0)
                data = self.rfile.read(length) if length else None
                front.seen.append((method, self.path))
                req = urllib.request.Request(double.url(self.path), data=data if method == "POST" else None, method=method)
                try:
                    with urllib.request.urlopen(req) as r:
                        status, body, kind = r.status, r.read(), r.headers.get("Content-Type", "text/html")
                except urllib.error.HTTPError as e:
                    status, body, kind = e.code, e.read(), "application/json"
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                self.relay("GET")

            def do_POST(self):
                self.relay("POST")

        self.server = http.server.ThreadingHTTPServer((self.ADDRESS, 443), Handler)
        self.server.daemon_threads = True
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def base(self):
        return "https://" + self.ADDRESS

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def can_bind_443():
    try:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((CheckoutFront.ADDRESS, 443))
        s.close()
        return True
    except OSError:
        return False


def temp_dir(prefix):
    return Path(tempfile.mkdtemp(prefix=prefix))
