#!/usr/bin/env python3
"""Writes the launcher's manual page: the text around the options comes from
the template, the synopsis and the options from what the program itself prints
for -help, so the page and the program never disagree about a flag.

    make_manpage.py PROGRAM TEMPLATE BUILD OUT.1.gz [LANG]

A page in another language takes the template po4a translated from the English
one and the help the program prints in that language (its flags' names stay).
"""
import gzip
import os
import subprocess
import sys


def roff(text):
    """Plain text as roff: backslashes kept, hyphens as minus signs, and no
    line that starts with a control character."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def parse_help(help_text):
    """The usage line and the flags, each (name, kind, words), from -help."""
    lines = help_text.splitlines()
    # "usage: tessaron-launcher ...", or the word in the help's language.
    _, colon, usage = lines[0].partition(": ") if lines else ("", "", "")
    if not colon or not usage.startswith("tessaron-launcher "):
        raise SystemExit("make_manpage: -help printed no usage line")
    flags = []
    for line in lines[1:]:
        if line.startswith("  -"):
            head, _, words = line[2:].partition("\t")
            name, _, kind = head.strip().partition(" ")
            flags.append([name, kind, words.strip()])
        elif line.startswith("    \t") and flags:
            flags[-1][2] = (flags[-1][2] + " " + line.strip()).strip()
        elif line.strip():
            raise SystemExit(f"make_manpage: a line of -help it can't place: {line!r}")
    if not flags:
        raise SystemExit("make_manpage: -help listed no flags")
    return usage, flags


def synopsis(usage):
    program, _, rest = usage.partition(" ")
    # The list of command words may break after any of its bars.
    words = roff(rest).replace("|", "|\\:")
    return f".B {program}\n{words}"


def options(flags):
    out = []
    for name, kind, words in flags:
        head = f".B {roff(name)}" if not kind else f".BI \"{roff(name)} \" {kind}"
        out += [".TP", head, roff(words)]
    return "\n".join(out)


def main():
    program, template, build, out = sys.argv[1:5]
    lang = sys.argv[5] if len(sys.argv) > 5 else "en"
    env = {k: v for k, v in os.environ.items() if not k.startswith("MORVALE_LAUNCHER")}
    # The language asked for, never the build machine's own.
    run = subprocess.run([program, "-lang", lang, "-help"], capture_output=True, text=True, env=env)
    if run.returncode != 0:
        raise SystemExit(f"make_manpage: {program} -help ended with {run.returncode}")
    usage, flags = parse_help(run.stderr)
    with open(template, encoding="utf-8") as f:
        page = f.read()
    page = page.replace("@BUILD@", build).replace("@SYNOPSIS@", synopsis(usage)).replace("@OPTIONS@", options(flags))
    # No name and no time in the gzip header, so the same page is the same file.
    with open(out, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as z:
            z.write(page.encode("utf-8"))


if __name__ == "__main__":
    main()
