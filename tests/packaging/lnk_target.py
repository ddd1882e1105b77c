#!/usr/bin/env python3
"""Prints what a Windows shortcut (.lnk, the Shell Link format) starts:
"target=PATH arguments=ARGS", the path as its link information gives it.

    lnk_target.py FILE.lnk
"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, IS_UNICODE = 0x1, 0x2, 0x80
# The string data that follow, in order, each present when its flag is set.
STRINGS = [("name", 0x4), ("relative_path", 0x8), ("working_dir", 0x10), ("arguments", 0x20), ("icon", 0x40)]


def c_string(data, at):
    return data[at:data.index(b"\0", at)].decode("latin-1")


def wide_string(data, at):
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def main():
    data = open(sys.argv[1], "rb").read()
    if struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise SystemExit("not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & HAS_LINK_INFO:
        size, header, info_flags, _, base, _, suffix = struct.unpack_from("<7I", data, at)
        if header >= 0x24 and info_flags & 1:
            base_w, suffix_w = struct.unpack_from("<2I", data, at + 0x1C)
            target = wide_string(data, at + base_w) + wide_string(data, at + suffix_w)
        elif info_flags & 1:
            target = c_string(data, at + base) + c_string(data, at + suffix)
        at += size
    if target is None:
        raise SystemExit("the shortcut has no local target path")
    strings = {}
    unicode = flags & IS_UNICODE
    for name, flag in STRINGS:
        if flags & flag:
            count = struct.unpack_from("<H", data, at)[0]
            width = 2 if unicode else 1
            raw = data[at + 2:at + 2 + count * width]
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1")
            at += 2 + count * width
    print(f"target={target} arguments={strings.get('arguments', '')}")


if __name__ == "__main__":
    main()
