#!/usr/bin/env python3
"""Links of fixed speed between players and a server on 127.0.0.1: each link
is a port of its own, all its connections share its speed towards the player,
and each request waits a fixed time before it goes up.

usage: shaped_link.py UPSTREAM_PORT COUNT PORTS_FILE STATS_FILE [BYTES_PER_SECOND [DELAY_MS]]

Writes the COUNT ports, one a line, to PORTS_FILE once listening, and every
half second (and when ended) STATS_FILE: one line per link, "port requests
bytes" (requests seen going up, bytes that came down).
"""
import asyncio
import os
import signal
import sys
import time

PIECE = 64 * 1024


class Link:
    BURST = 0.005

    def __init__(self, rate, delay):
        self.rate, self.delay = rate, delay
        self.free_at = 0.0
        self.requests = 0
        self.bytes = 0
        self.port = 0

    async def wait_for(self, n):
        self.bytes += n
        if self.rate <= 0:
            return
        now = time.monotonic()
        self.free_at = max(self.free_at, now - self.BURST) + n / self.rate
        wait = self.free_at - time.monotonic()
        if wait > 0:
            await asyncio.sleep(wait)


async def pipe_up(link, reader, writer):
    try:
        while True:
            data = await reader.read(PIECE)
            if not data:
                break
            link.requests += data.count(b" HTTP/1.1\r\n")
            if link.delay > 0:
                await asyncio.sleep(link.delay)
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass


async def pipe_down(link, reader, writer):
    try:
        while True:
            data = await reader.read(PIECE)
            if not data:
                break
            await link.wait_for(len(data))
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


def handler(link, upstream):
    async def serve(reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream)
        except OSError:
            writer.close()
            return
        await asyncio.gather(pipe_up(link, reader, up_writer), pipe_down(link, up_reader, writer))
        up_writer.close()
    return serve


def write_stats(links, path):
    try:
        with open(path + ".tmp", "w") as f:
            for l in links:
                f.write(f"{l.port} {l.requests} {l.bytes}\n")
        os.rename(path + ".tmp", path)
    except OSError:
        pass  # its folder gone: the benchmark is over


async def main():
    upstream, count, ports_file, stats_file = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    rate = float(sys.argv[5]) if len(sys.argv) > 5 else 12.5e6
    delay = float(sys.argv[6]) / 1000 if len(sys.argv) > 6 else 0.020
    links = []
    for _ in range(count):
        link = Link(rate, delay)
        server = await asyncio.start_server(handler(link, upstream), "127.0.0.1", 0)
        link.port = server.sockets[0].getsockname()[1]
        links.append(link)
    with open(ports_file + ".tmp", "w") as f:
        f.write("".join(f"{l.port}\n" for l in links))
    os.rename(ports_file + ".tmp", ports_file)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    while not stop.is_set():
        write_stats(links, stats_file)
        try:
            await asyncio.wait_for(stop.wait(), 0.5)
        except asyncio.TimeoutError:
            pass
    write_stats(links, stats_file)


if __name__ == "__main__":
    asyncio.run(main())
