#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 as a far-away host would: one link of fixed
speed shared by all connections, and a fixed wait before each answer.

usage: shaped_host.py ROOT PORT_FILE LOG [BYTES_PER_SECOND [DELAY_MS]]

Writes its port to PORT_FILE once listening. HTTP/1.1 with keep-alive, GET and
HEAD, one or several byte ranges. Control paths, neither delayed nor counted:
  /__bytes       body bytes sent since the last reset
  /__reset       sets that count to 0 (and starts a new section in LOG)
  /__shaping/on  /__shaping/off   the link's speed and wait apply, or not
LOG gets one line per request: status, body bytes, path, range.
"""
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

PIECE = 32 * 1024


class Link:
    """All connections' bytes leave one at a time at the link's speed: each
    piece takes the next free slot of the link and is sent when that slot ends.
    A slot may start up to BURST seconds in the past, so that the time spent
    writing a piece is not lost to the link (a token bucket of BURST seconds)."""

    BURST = 0.005

    def __init__(self, rate, delay):
        self.rate, self.delay = rate, delay
        self.on = True
        self.free_at = 0.0
        self.sent = 0
        self.lock = threading.Lock()

    def wait_for(self, n):
        with self.lock:
            self.sent += n
            if not self.on or self.rate <= 0:
                return
            now = time.monotonic()
            self.free_at = max(self.free_at, now - self.BURST) + n / self.rate
            until = self.free_at
        time.sleep(max(0.0, until - time.monotonic()))

    def answer_wait(self):
        if self.on and self.delay > 0:
            time.sleep(self.delay)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    server_version = "shaped"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(body=False)

    def do_GET(self):
        self.answer(body=True)

    def control(self, path):
        link = self.server.link
        if path == "/__bytes":
            text = str(link.sent)
        elif path == "/__reset":
            with link.lock:
                link.sent = 0
            self.server.log("--- reset")
            text = "0"
        elif path in ("/__shaping/on", "/__shaping/off"):
            link.on = path.endswith("/on")
            text = "on" if link.on else "off"
        else:
            return False
        self.reply(200, {"Content-Type": "text/plain"}, text.encode() + b"\n", True)
        return True

    def reply(self, status, headers, data=b"", body=True):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        if "Content-Length" not in headers:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if body and data:
            self.wfile.write(data)

    def answer(self, body):
        path = unquote(urlsplit(self.path).path)
        if path.startswith("/__") and self.control(path):
            return
        self.server.link.answer_wait()
        file = os.path.realpath(os.path.join(self.server.root, path.lstrip("/")))
        if not file.startswith(self.server.root + os.sep) or not os.path.isfile(file):
            self.reply(404, {"Content-Type": "text/plain"}, b"not found\n", body)
            self.server.log(f"404 0 {path}")
            return
        size = os.path.getsize(file)
        ranges = parse_ranges(self.headers.get("Range"), size)
        if ranges == []:
            self.reply(416, {"Content-Range": f"bytes */{size}"}, b"", body)
            self.server.log(f"416 0 {path}")
            return
        with open(file, "rb") as f:
            if ranges is None:
                self.reply(200, {"Content-Length": str(size), "Accept-Ranges": "bytes"}, b"", False)
                sent = self.send_part(f, 0, size) if body else 0
                status = 200
            elif len(ranges) == 1:
                a, b = ranges[0]
                self.reply(206, {"Content-Length": str(b - a), "Content-Range": f"bytes {a}-{b - 1}/{size}"}, b"", False)
                sent = self.send_part(f, a, b) if body else 0
                status = 206
            else:
                sent, status = self.send_multipart(f, ranges, size, body), 206
        self.server.log(f"{status} {sent} {path} {self.headers.get('Range', '')}")

    def send_multipart(self, f, ranges, size, body):
        boundary = "SHAPEDHOSTBOUNDARY"
        heads = [f"\r\n--{boundary}\r\nContent-Type: application/octet-stream\r\n"
                 f"Content-Range: bytes {a}-{b - 1}/{size}\r\n\r\n".encode() for a, b in ranges]
        tail = f"\r\n--{boundary}--\r\n".encode()
        length = sum(len(h) for h in heads) + sum(b - a for a, b in ranges) + len(tail)
        self.reply(206, {"Content-Length": str(length),
                         "Content-Type": f"multipart/byteranges; boundary={boundary}"}, b"", False)
        if not body:
            return 0
        sent = 0
        for h, (a, b) in zip(heads, ranges):
            self.wfile.write(h)
            sent += self.send_part(f, a, b)
        self.wfile.write(tail)
        return sent

    def send_part(self, f, a, b):
        f.seek(a)
        left = b - a
        while left > 0:
            piece = f.read(min(PIECE, left))
            if not piece:
                break
            self.server.link.wait_for(len(piece))
            self.wfile.write(piece)
            left -= len(piece)
        return b - a - left


def parse_ranges(header, size):
    """None: the whole file; []: unsatisfiable; else [start, end) pairs."""
    if not header or not header.startswith("bytes="):
        return None
    out = []
    for part in header[6:].split(","):
        first, _, last = part.strip().partition("-")
        if first == "":
            if not last:
                return None
            a, b = max(0, size - int(last)), size
        else:
            a = int(first)
            b = min(size, int(last) + 1) if last else size
        if a < b:
            out.append((a, b))
    return out


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def __init__(self, root, log, rate, delay):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = os.path.realpath(root)
        self.link = Link(rate, delay)
        self.log_file = open(log, "a", buffering=1)
        self.log_lock = threading.Lock()

    def log(self, line):
        with self.log_lock:
            self.log_file.write(line + "\n")


def main():
    root, port_file, log = sys.argv[1:4]
    rate = float(sys.argv[4]) if len(sys.argv) > 4 else 12.5e6
    delay = float(sys.argv[5]) / 1000 if len(sys.argv) > 5 else 0.020
    server = Server(root, log, rate, delay)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
