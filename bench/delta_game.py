#!/usr/bin/env python3
"""Makes a game and a patched copy of it, for measuring updates between them.

usage: delta_game.py OUT SEED SCALE_PERCENT [scattered]

OUT/v1 and OUT/v2 are the two versions. At scale 100 a version holds about
1 GiB: a few thousand small files (1-200 KiB) and three large archives. Half
the bytes are random (like compressed textures and sounds), half are text
that compresses about 3:1 (like levels and scripts). v2 differs from v1 by
about 5 % of its bytes: 2 % of the small files get new content, 1 % are new,
1 % are gone, and each large archive gets 20 edits of 4 KiB to 1 MiB, half
insertions and half overwrites. With "scattered", the game is one random
file of 32 MiB (at scale 100) and the patch 200 one-byte edits spread over it,
half overwrites and half insertions. Everything follows from the seed.
"""
import os
import random
import shutil
import sys

KIB, MIB = 1024, 1024 * 1024
SMALL_FILES = 3000
LARGE_MIB = (320, 240, 160)
EDITS_PER_LARGE = 20
BLOCK = 4 * MIB  # large archives alternate random and text blocks of this size

SYLLABLES = ["ka", "ro", "mi", "tes", "sa", "on", "vel", "dor", "an", "qu", "ix", "el", "ur", "stra", "no", "pe"]


def vocabulary(seed):
    rng = random.Random(f"{seed}-words")
    words = set()
    while len(words) < 3072:
        words.add("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 4))))
    words = sorted(words)
    words += ["=", "{", "}", "(", ")", ";", ",", "\n", "\n  ", "\n    "] * 24
    words += [str(rng.randrange(10 ** rng.randint(1, 6))) for _ in range(4096 - len(words))]
    return words


class Content:
    """Random and text bytes from one random stream."""

    def __init__(self, words, key):
        self.words = words
        self.rng = random.Random(key)

    def random(self, n):
        if n <= 16 * MIB:
            return self.rng.randbytes(n)
        return b"".join(self.rng.randbytes(min(16 * MIB, n - i)) for i in range(0, n, 16 * MIB))

    def text(self, n):
        out, size, words = [], 0, self.words
        while size < n:
            picks = memoryview(self.rng.randbytes(2 * 8192)).cast("H")
            piece = " ".join([words[i & 4095] for i in picks]).encode()
            out.append(piece)
            size += len(piece)
        return b"".join(out)[:n]

    def mixed(self, n):
        return self.random(n) if self.rng.random() < 0.5 else self.text(n)


def small_paths(seed, count):
    rng = random.Random(f"{seed}-paths")
    kinds = ["textures", "sounds", "levels", "scripts", "models", "locale"]
    folders = [f"data/{k}/{rng.choice(SYLLABLES)}{rng.choice(SYLLABLES)}{i}" for k in kinds for i in range(8)]
    return [f"{rng.choice(folders)}/f{i:05d}.dat" for i in range(count)]


def write_small(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # v2 starts as links to v1's files: a file it changes gets an inode of its own.
    if os.path.lexists(path):
        os.remove(path)
    # Texture-like folders hold random bytes, the others text; sizes 1-200 KiB.
    size = content.rng.randint(1 * KIB, 200 * KIB)
    kind = path.split("/")[-3]
    with open(path, "wb") as f:
        f.write(content.random(size) if kind in ("textures", "sounds", "models") else content.text(size))


def write_large(path, size, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb", buffering=0) as f:
        left, i = size, 0
        while left > 0:
            n = min(BLOCK, left)
            f.write(content.random(n) if i % 2 == 0 else content.text(n))
            left -= n
            i += 1


def patch_large(src, dst, content, scale):
    """Copies src to dst with overwrites and insertions at random places."""
    size = os.path.getsize(src)
    edits = []
    for i in range(EDITS_PER_LARGE):
        n = content.rng.randint(4 * KIB, max(8 * KIB, MIB * scale // 100))
        at = content.rng.randrange(0, size - n)
        edits.append((at, n, i % 2 == 0))  # even: insertion, odd: overwrite
    edits.sort()
    with open(src, "rb") as f, open(dst, "wb", buffering=0) as out:
        pos = 0
        for at, n, insert in edits:
            at = max(at, pos)  # overlapping overwrites continue after the previous edit
            copy_range(f, out, pos, at)
            out.write(content.mixed(n))
            pos = at if insert else min(at + n, size)
        copy_range(f, out, pos, size)


def copy_range(f, out, start, end):
    f.seek(start)
    left = end - start
    while left > 0:
        piece = f.read(min(left, 8 * MIB))
        out.write(piece)
        left -= len(piece)


SCATTERED_MIB = 32
SCATTERED_EDITS = 200


def scattered(out, seed, scale):
    """One random file and the same with one-byte edits spread over it."""
    rng = random.Random(f"{seed}-scattered")
    tmp = out + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    data = bytearray(rng.randbytes(SCATTERED_MIB * MIB * scale // 100))
    edited = bytearray(data)
    # From the end backwards, so an insertion doesn't move the places still to edit.
    for i, at in enumerate(sorted(rng.sample(range(len(data)), SCATTERED_EDITS), reverse=True)):
        if i % 2 == 0:
            edited[at] ^= 1 + rng.randrange(255)
        else:
            edited[at:at] = bytes([rng.randrange(256)])
    for name, blob in (("v1", data), ("v2", edited)):
        os.makedirs(f"{tmp}/{name}/data")
        os.makedirs(f"{tmp}/{name}/bin")
        with open(f"{tmp}/{name}/data/blob.bin", "wb") as f:
            f.write(blob)
        with open(f"{tmp}/{name}/bin/game", "w") as f:
            f.write("#!/bin/sh\necho game running\n")
        os.chmod(f"{tmp}/{name}/bin/game", 0o755)
    shutil.rmtree(out, ignore_errors=True)
    os.rename(tmp, out)


def main():
    out, seed, scale = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if len(sys.argv) > 4 and sys.argv[4] == "scattered":
        scattered(out, seed, scale)
        return
    words = vocabulary(seed)
    tmp = out + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    v1, v2 = f"{tmp}/v1", f"{tmp}/v2"
    count = max(100, SMALL_FILES * scale // 100)
    paths = small_paths(seed, count + count // 100)
    base, extra = paths[:count], paths[count:]

    for p in base:
        write_small(f"{v1}/{p}", Content(words, f"{seed}-1-{p}"))
    for i, mib in enumerate(LARGE_MIB):
        write_large(f"{v1}/paks/archive{i}.pak", mib * MIB * scale // 100, Content(words, f"{seed}-1-pak{i}"))
    os.makedirs(f"{v1}/bin")
    with open(f"{v1}/bin/game", "w") as f:
        f.write("#!/bin/sh\necho game running\n")
    os.chmod(f"{v1}/bin/game", 0o755)

    rng = random.Random(f"{seed}-patch")
    picked = rng.sample(base, 3 * count // 100)
    replaced, removed = set(picked[: 2 * count // 100]), set(picked[2 * count // 100 :])
    # Unchanged files are links to v1's: the two versions cost the disk once.
    shutil.copytree(v1, v2, ignore=shutil.ignore_patterns("*.pak"), copy_function=os.link)
    for p in removed:
        os.remove(f"{v2}/{p}")
    for p in replaced:
        write_small(f"{v2}/{p}", Content(words, f"{seed}-2-{p}"))
    for p in extra:
        write_small(f"{v2}/{p}", Content(words, f"{seed}-2-{p}"))
    for i in range(len(LARGE_MIB)):
        patch_large(f"{v1}/paks/archive{i}.pak", f"{v2}/paks/archive{i}.pak", Content(words, f"{seed}-2-pak{i}"), scale)
    shutil.rmtree(out, ignore_errors=True)
    os.rename(tmp, out)


if __name__ == "__main__":
    main()
