#!/usr/bin/env python3
"""Makes the pseudo-language's catalogue from a template: every sentence
accented, about 35 % longer and in brackets, its {placeholders} and escapes
left as they are, so a screen shows at once what no catalogue translated and
what a longer text cuts off.

    pseudo_po.py TEMPLATE.pot OUT.po
"""
import re
import subprocess
import sys

ACCENTS = dict(zip(
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "àƀćđéƒĝĥíĵķľɱńóƥʠŕśţúʋŵxýžÀƁĆĐÉƑĜĤÍĴĶĽМŃÓƤɊŔŚŢÚƲŴXÝŽ"))

# What stays as it is: placeholders, escapes and printf-style conversions.
KEEP = re.compile(r"\{[A-Za-z_][A-Za-z0-9_]*\}|\\.|%[0-9.]*[a-z%]")


def accent(text):
    out, pos, letters = [], 0, 0
    for m in KEEP.finditer(text):
        chunk = text[pos:m.start()]
        out.append("".join(ACCENTS.get(c, c) for c in chunk))
        letters += len(chunk)
        out.append(m.group(0))
        pos = m.end()
    chunk = text[pos:]
    out.append("".join(ACCENTS.get(c, c) for c in chunk))
    letters += len(chunk)
    return "".join(out), letters


def pseudo(chunks):
    """The quoted pieces of one msgstr, as they are written in the file."""
    if not "".join(chunks):
        return chunks
    done, letters = [], 0
    for c in chunks:
        a, n = accent(c)
        done.append(a)
        letters += n
    # Brackets and padding make the sentence about 35 % longer.
    pad = max(1, round(letters * 0.35) - 3)
    done[0] = "[" + done[0]
    done[-1] = done[-1] + " " + "\u00b7" * pad + "]"
    return done


def main():
    template, out = sys.argv[1], sys.argv[2]
    po = subprocess.run(["msgen", "--no-wrap", template], check=True, capture_output=True, text=True).stdout
    # The template's header is marked fuzzy; this one is complete.
    lines = po.replace('#, fuzzy\nmsgid ""\nmsgstr ""', 'msgid ""\nmsgstr ""', 1).split("\n")
    result, i, header = [], 0, True
    while i < len(lines):
        line = lines[i]
        m = re.match(r'^(msgstr(?:\[\d+\])?) "(.*)"$', line)
        if not m:
            if line.startswith('msgid "') and line != 'msgid ""':
                header = False
            result.append(line)
            i += 1
            continue
        key, chunks = m.group(1), [m.group(2)]
        i += 1
        while i < len(lines) and lines[i].startswith('"'):
            chunks.append(lines[i][1:-1])
            i += 1
        if header:
            # The template's header, made into a real one.
            chunks = [c.replace("CHARSET", "UTF-8").replace("nplurals=INTEGER; plural=EXPRESSION;", "nplurals=2; plural=(n != 1);")
                      .replace("Language: ", "Language: qps-ploc")
                      .replace("PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE", "PO-Revision-Date: 2027-01-04 00:00+0000")
                      .replace("FULL NAME <EMAIL@ADDRESS>", "the build <support@tessaron.example>")
                      .replace("LANGUAGE <LL@li.org>", "the pseudo-language") for c in chunks]
            header = False
        else:
            chunks = pseudo(chunks)
        result.append(f'{key} "{chunks[0]}"')
        result.extend(f'"{c}"' for c in chunks[1:])
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(result))


if __name__ == "__main__":
    main()
