#!/usr/bin/env python3
"""Writes the input.bin and case.txt of hand-made reference cases from their source.txt.

    tools/ref/make-case.py [tests/ref/CASE ...]     (no argument: every case with a source.txt)

source.txt is the input as text with escapes; its line breaks are only for reading and are not
part of the input. Escapes: \\e (ESC), \\a \\b \\t \\n \\r \\f \\v, \\xNN (one byte), \\u{HEX}
(a scalar in UTF-8), \\s (a space, for one at a line's end) and \\\\. Lines starting with '#' are
comments. Directive lines: "@size COLSxROWS", "@scrollback N", and "@resize COLSxROWS", which
resizes the terminal once everything above it has been fed.
"""
import pathlib
import re
import sys

REF = pathlib.Path(__file__).resolve().parents[2] / "tests" / "ref"
SIMPLE = {"e": b"\x1b", "a": b"\a", "b": b"\b", "t": b"\t", "n": b"\n", "r": b"\r", "f": b"\f",
          "v": b"\v", "s": b" ", "\\": b"\\"}


def decode(text, where):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        if i + 1 >= len(text):
            raise SystemExit(f"{where}: a lone backslash ends the line")
        e = text[i + 1]
        if e in SIMPLE:
            out += SIMPLE[e]
            i += 2
        elif e == "x" and re.fullmatch(r"[0-9a-fA-F]{2}", text[i + 2:i + 4]):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif e == "u" and (m := re.match(r"\{([0-9a-fA-F]{1,6})\}", text[i + 2:])):
            out += chr(int(m.group(1), 16)).encode()
            i += 2 + len(m.group(0))
        else:
            raise SystemExit(f"{where}: unknown escape \\{e}")
    return bytes(out)


def make(folder):
    source = folder / "source.txt"
    data = bytearray()
    settings = []
    for number, line in enumerate(source.read_text(encoding="utf-8").split("\n"), 1):
        where = f"{source}:{number}"
        if line.startswith("#"):
            continue
        if line.startswith("@"):
            words = line[1:].split()
            if len(words) == 2 and words[0] in ("size", "scrollback"):
                settings.append(f"{words[0]} {words[1]}")
            elif len(words) == 2 and words[0] == "resize":
                settings.append(f"resize {len(data)} {words[1]}")
            else:
                raise SystemExit(f"{where}: unknown directive {line}")
            continue
        data += decode(line, where)
    (folder / "input.bin").write_bytes(bytes(data))
    (folder / "case.txt").write_text("# made by tools/ref/make-case.py from source.txt\n" +
                                     "".join(s + "\n" for s in settings))


def main():
    folders = [pathlib.Path(a) for a in sys.argv[1:]] or sorted(p.parent for p in REF.glob("*/source.txt"))
    for folder in folders:
        make(folder)
        print(f"{folder.name}: {(folder / 'input.bin').stat().st_size} bytes")


if __name__ == "__main__":
    main()
