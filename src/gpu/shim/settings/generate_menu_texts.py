#!/usr/bin/env python3
"""Turns menu_texts.txt into the rows of the co-op translation table.

Usage: generate_menu_texts.py menu_texts.txt out.inc

Each row of the input is a block of lines `CODE "text"`, one per language in
the table's column order, blocks parted by blank lines; lines starting with
'#' are comments. The build stops with a message naming the line when a block
is out of order, a text is empty, an English text repeats, or a translation
changes the English text's printf conversions or button tokens (the drawing
code formats with these texts and swaps the tokens for button icons).
"""

import re
import sys

COLUMNS = ["en", "ja", "fr", "es", "es_419", "de", "it", "nl", "pt", "ko",
           "zh_TW", "zh_CN", "fi", "sv", "da", "no", "pl", "pt_BR", "tr"]

CONVERSION = re.compile(r"%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfFgGaAcsp%]")
LONE_PERCENT = re.compile(r"%")
TOKEN = re.compile(r"\{[^{}]*\}")
LINE = re.compile(r'^([A-Za-z0-9_]+) "(.*)"$')


def conversions(text):
    found = CONVERSION.findall(text)
    # Every '%' must start a conversion the pattern knows.
    if len(LONE_PERCENT.findall(text)) != sum(1 if c != "%%" else 2 for c in found):
        return None
    return found


def fail(path, number, why):
    sys.exit(f"{path}:{number}: {why}")


def read_rows(path):
    rows = []
    block = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines + [""], start=1):
        if line.startswith("#"):
            continue
        if line.strip() == "":
            if block:
                rows.append(block)
                block = []
            continue
        m = LINE.match(line)
        if not m:
            fail(path, number, 'expected CODE "text"')
        code, text = m.group(1), m.group(2)
        if len(block) >= len(COLUMNS) or code != COLUMNS[len(block)]:
            want = COLUMNS[len(block)] if len(block) < len(COLUMNS) else "a blank line"
            fail(path, number, f"expected {want}, found {code}")
        if text == "":
            fail(path, number, "empty text")
        if any(ord(c) < 0x20 or c == "\x7f" for c in text):
            fail(path, number, "control character in text")
        block.append((number, text))
    for block in rows:
        if len(block) != len(COLUMNS):
            fail(path, block[-1][0], f"row has {len(block)} texts, not {len(COLUMNS)}")
    return rows


def check(path, rows):
    seen = {}
    for block in rows:
        number, english = block[0]
        if english in seen:
            fail(path, number, f"English text repeats line {seen[english]}")
        seen[english] = number
        want_conv = conversions(english)
        if want_conv is None:
            fail(path, number, "stray '%' in English text")
        want_tokens = TOKEN.findall(english)
        for (line, text), code in zip(block[1:], COLUMNS[1:]):
            if conversions(text) != want_conv:
                fail(path, line, f"{code}: printf conversions differ from the English text")
            if TOKEN.findall(text) != want_tokens:
                fail(path, line, f"{code}: button tokens differ from the English text")


def c_literal(text):
    out = []
    for c in text:
        if c in '\\"':
            out.append("\\" + c)
        elif c == "?":
            out.append("\\?")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    path, out = sys.argv[1], sys.argv[2]
    rows = read_rows(path)
    check(path, rows)
    lines = [f"// Generated from {path.rsplit('/', 1)[-1]}: {len(rows)} rows. Do not edit.\n"]
    for block in rows:
        lines.append("{{" + ", ".join(c_literal(text) for _, text in block) + "}},\n")
    with open(out, "w", encoding="utf-8") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
