#!/usr/bin/env python3
"""Generates engine/screen/UnicodeWidthData.cpp: the width classes and grapheme property bytes that the
print path looks up per code point, and the range tables of spacing marks, viramas, emoji variation
bases and emoji modifier bases.

Every class and byte is derived from the Unicode data files read through ucd.py. The script checks the
result against the sizes and sample answers the engine relies on, prints what it produced, and exits
non-zero when any check fails; it then writes nothing unless --write-on-mismatch is given.

Usage: generate_width_tables.py [--output PATH] [--check] [--write-on-mismatch]
VELM_UCD_DIR overrides the data folder (see ucd.py).
"""

import argparse
import os
import sys

import ucd

CODE_POINTS = 0x110000
PAGE_SIZE = 256
PAGE_COUNT = CODE_POINTS // PAGE_SIZE

# Width classes.
CONTROL, ZERO, NARROW, WIDE = 0, 1, 2, 3

# Property byte: bits 0-2 Hangul or control class, then flags, then Indic_Conjunct_Break in bits 6-7.
HANGUL_CONTROL = {"L": 1, "V": 2, "T": 3, "LV": 4, "LVT": 5, "Control": 6, "CR": 6, "LF": 6}
PREPEND = 0x08
EXTEND = 0x10
SPACING_MARK = 0x20
INCB = {"Consonant": 0x40, "Linker": 0x80, "Extend": 0xC0}

# The sizes the engine's tables are declared with.
EXPECTED_WIDTH_PAGES = 108
EXPECTED_PROPERTY_PAGES = 90
EXPECTED_RANGES = {
    "spacingMarkWidth": (193, 471),
    "virama": (58, 69),
    "emojiVs16Base": (183, 371),
    "emojiModifierBase": (40, 134),
}
EXPECTED_PROPERTY_VALUES = {0, 1, 2, 3, 4, 5, 6, 8, 16, 32, 64, 144, 208}

# (code point, width class, property byte)
TELLING_ROWS = [
    (0x0041, NARROW, 0),
    (0x0301, ZERO, 208),
    (0x094D, ZERO, 144),
    (0x0915, NARROW, 64),
    (0x0903, ZERO, 32),
    (0x0600, NARROW, 8),
    (0xAC00, WIDE, 4),
    (0x1100, WIDE, 1),
    (0xFE0F, ZERO, 208),
    (0x1F3FB, WIDE, 208),
    (0x1F1E6, WIDE, 0),
    (0x0E33, NARROW, 32),
]

EDGE_CLASSES = [
    (0x0000, ZERO),
    (0x0001, CONTROL),
    (0x009F, CONTROL),
    (0x00AD, NARROW),
    (0x200B, ZERO),
    (0x00A1, NARROW),
    (0x2010, NARROW),
    (0x20000, WIDE),
    (0x3FFFD, WIDE),
    (0x2FFFE, NARROW),
    (0x3FFFE, NARROW),
    (0x231A, WIDE),
    (0x1F600, WIDE),
]

# Unlisted code points in these blocks default to W, all others to N: EastAsianWidth.txt states only
# the N default, DerivedEastAsianWidth.txt states these (checked below). They fill only what the file
# leaves out.
EAW_DEFAULT_WIDE = [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF), (0x20000, 0x2FFFD),
                    (0x30000, 0x3FFFD)]

# Conjoining jamo that never start a syllable: the vowel and trailing consonant blocks, unassigned
# slots included, so that a later jamo added there is zero width too.
HANGUL_CONJOINING = [(0x1160, 0x11FF), (0xD7B0, 0xD7FF)]

# The marks whose East_Asian_Width is W; being marks, they join the cell before them.
WIDE_MARKS = [0x302A, 0x302B, 0x302C, 0x302D, 0x302E, 0x302F, 0x3099, 0x309A, 0x16FE4, 0x16FF0, 0x16FF1]

PREPENDED_CONCATENATION_MARKS = [0x0600, 0x0601, 0x0602, 0x0603, 0x0604, 0x0605, 0x06DD, 0x070F, 0x0890,
                                 0x0891, 0x08E2, 0x110BD, 0x110CD]

GCB_CONTROL = ([(0x0000, 0x001F), (0x007F, 0x009F), (0x00AD, 0x00AD), (0x061C, 0x061C), (0x180E, 0x180E),
                (0x200B, 0x200B), (0x200E, 0x200F), (0x2028, 0x202E), (0x2060, 0x206F), (0xFEFF, 0xFEFF),
                (0xFFF0, 0xFFFB), (0x13430, 0x1343F), (0x1BCA0, 0x1BCA3), (0x1D173, 0x1D17A),
                (0xE0000, 0xE001F), (0xE0080, 0xE00FF), (0xE01F0, 0xE0FFF)])


def per_code_point(path, *prefix):
    """Dictionary code point -> value for every code point the file lists (after `prefix`)."""
    out = {}
    for lo, hi, value in ucd.ranges(path, *prefix):
        for c in range(lo, hi + 1):
            out[c] = value
    return out


def expand(ranges):
    return {c for lo, hi in ranges for c in range(lo, hi + 1)}


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)


def east_asian_width(checks):
    listed = per_code_point("EastAsianWidth.txt")
    stated = [(r.first, r.last, r.fields[0]) for r in ucd.missing("EastAsianWidth.txt")]
    checks.expect(stated == [(0, CODE_POINTS - 1, "N")], f"EastAsianWidth.txt @missing lines {stated}")
    derived_wide = [(r.first, r.last) for r in ucd.missing("extracted/DerivedEastAsianWidth.txt")
                    if r.fields[0] == "Wide"]
    checks.expect(derived_wide == EAW_DEFAULT_WIDE, f"DerivedEastAsianWidth.txt Wide defaults {derived_wide}")
    defaulted = 0
    wide_defaulted = 0
    widths = [None] * CODE_POINTS
    default_wide = expand(EAW_DEFAULT_WIDE)
    for c in range(CODE_POINTS):
        w = listed.get(c)
        if w is None:
            defaulted += 1
            w = "W" if c in default_wide else "N"
            if w == "W":
                wide_defaulted += 1
        widths[c] = w
    print(f"East_Asian_Width: {len(listed)} code points listed, {defaulted} defaulted "
          f"({wide_defaulted} of them to W)")
    return widths


def width_classes(checks):
    eaw = east_asian_width(checks)
    gc = per_code_point("extracted/DerivedGeneralCategory.txt")
    hst = per_code_point("HangulSyllableType.txt")
    emoji_presentation = ucd.code_points("emoji/emoji-data.txt", "Emoji_Presentation")
    pcm = ucd.code_points("PropList.txt", "Prepended_Concatenation_Mark")

    checks.expect(sorted(pcm) == PREPENDED_CONCATENATION_MARKS,
                  f"Prepended_Concatenation_Mark is {[hex(c) for c in sorted(pcm)]}")
    conjoining = expand(HANGUL_CONJOINING)
    vt = {c for c, t in hst.items() if t in ("V", "T")}
    checks.expect(vt <= conjoining, "Hangul_Syllable_Type V/T outside the conjoining jamo blocks")
    checks.expect(all(gc.get(c, "Cn") == "Cn" for c in conjoining - vt),
                  "assigned conjoining jamo without Hangul_Syllable_Type V or T")

    classes = bytearray(CODE_POINTS)
    wide_by_presentation = 0
    for c in range(CODE_POINTS):
        cat = gc.get(c, "Cn")
        if cat == "Cc" and c != 0:
            cls = CONTROL
        elif (c == 0 or cat in ("Mn", "Me", "Mc", "Zl", "Zp")
              or (cat == "Cf" and c != 0x00AD and c not in pcm) or c in conjoining):
            cls = ZERO
        elif eaw[c] in ("W", "F"):
            cls = WIDE
        elif c in emoji_presentation:
            cls = WIDE
            wide_by_presentation += 1
        else:
            cls = NARROW
        classes[c] = cls
    print(f"Emoji_Presentation widened {wide_by_presentation} code points that are not East_Asian_Width W")

    checks.expect(sum(1 for c in classes if c == CONTROL) == 64, "controls are not 64 code points")
    wide_zero = sorted(c for c in range(CODE_POINTS) if eaw[c] in ("W", "F") and classes[c] == ZERO)
    checks.expect(wide_zero == WIDE_MARKS, f"zero-width W code points {[hex(c) for c in wide_zero]}")
    for c in PREPENDED_CONCATENATION_MARKS:
        checks.expect(classes[c] == NARROW, f"U+{c:04X} (concatenation mark) is not narrow")
    for c in list(range(0x1F1E6, 0x1F200)) + list(range(0x1F3FB, 0x1F400)):
        checks.expect(classes[c] == WIDE, f"U+{c:04X} is not wide")
    for c in emoji_presentation:
        checks.expect(classes[c] == WIDE, f"U+{c:04X} has Emoji_Presentation but is not wide")
    return classes


def property_bytes(checks):
    gcb = per_code_point("auxiliary/GraphemeBreakProperty.txt")
    incb = per_code_point("DerivedCoreProperties.txt", "InCB")

    props = bytearray(CODE_POINTS)
    for c, value in gcb.items():
        if value in HANGUL_CONTROL:
            props[c] |= HANGUL_CONTROL[value]
        elif value == "Prepend":
            props[c] |= PREPEND
        elif value in ("Extend", "ZWJ"):
            props[c] |= EXTEND
        elif value == "SpacingMark":
            props[c] |= SPACING_MARK
        elif value != "Regional_Indicator":
            checks.failures.append(f"unknown Grapheme_Cluster_Break value {value}")
    for c, value in incb.items():
        props[c] |= INCB[value]

    def count(predicate):
        return sum(1 for p in props if predicate(p))

    counts = {
        "L": count(lambda p: p & 7 == 1),
        "V": count(lambda p: p & 7 == 2),
        "T": count(lambda p: p & 7 == 3),
        "LV": count(lambda p: p & 7 == 4),
        "LVT": count(lambda p: p & 7 == 5),
        "Control": count(lambda p: p & 7 == 6),
        "Prepend": count(lambda p: p & PREPEND),
        "Extend": count(lambda p: p & EXTEND),
        "SpacingMark": count(lambda p: p & SPACING_MARK),
        "InCB Consonant": count(lambda p: p & 0xC0 == 0x40),
        "InCB Linker": count(lambda p: p & 0xC0 == 0x80),
        "InCB Extend": count(lambda p: p & 0xC0 == 0xC0),
    }
    print("property bits: " + ", ".join(f"{k} {v}" for k, v in counts.items()))
    for name, expected in (("LV", 399), ("LVT", 10773), ("Prepend", 27), ("SpacingMark", 381)):
        checks.expect(counts[name] == expected, f"{name}: {counts[name]} code points, expected {expected}")
    checks.expect(props[0x200D] & EXTEND, "U+200D does not carry Extend")

    control = {c for c in range(CODE_POINTS) if props[c] & 7 == 6}
    checks.expect(control == expand(GCB_CONTROL), "the Control code points differ from the known list")
    hangul_class_points = {
        "L": expand([(0x1100, 0x115F), (0xA960, 0xA97C)]),
        "V": expand([(0x1160, 0x11A7), (0xD7B0, 0xD7C6), (0x16D63, 0x16D63), (0x16D67, 0x16D6A)]),
        "T": expand([(0x11A8, 0x11FF), (0xD7CB, 0xD7FB)]),
    }
    for name, points in hangul_class_points.items():
        actual = {c for c in range(CODE_POINTS) if props[c] & 7 == HANGUL_CONTROL[name]}
        checks.expect(actual == points, f"Hangul {name} code points differ from the known ranges")

    values = set(props)
    print("property values: " + ", ".join(str(v) for v in sorted(values)))
    checks.expect(values == EXPECTED_PROPERTY_VALUES, f"property values {sorted(values)}")
    only_zwnj = [c for c in range(CODE_POINTS) if props[c] == EXTEND]
    checks.expect(only_zwnj == [0x200C], f"value 16 at {[hex(c) for c in only_zwnj]}")
    return props


def range_tables():
    vs16_bases = {base for base, selector in ucd.sequences("emoji/emoji-variation-sequences.txt", "emoji style")
                  if selector == 0xFE0F}
    return {
        "spacingMarkWidth": ucd.merged_ranges(ucd.code_points("extracted/DerivedGeneralCategory.txt", "Mc")),
        "virama": ucd.merged_ranges(ucd.code_points("extracted/DerivedCombiningClass.txt", "9")),
        "emojiVs16Base": ucd.merged_ranges(vs16_bases),
        "emojiModifierBase": ucd.merged_ranges(ucd.code_points("emoji/emoji-data.txt", "Emoji_Modifier_Base")),
    }


def paged(pages_of_bytes, zero_page):
    """Deduplicates pages in order of first use. With `zero_page`, number 0 is kept for the all-zero
    page whether or not it occurs."""
    numbers = {}
    unique = []
    if zero_page:
        zero = bytes(len(pages_of_bytes[0]))
        numbers[zero] = 0
        unique.append(zero)
    indices = []
    for page in pages_of_bytes:
        if page not in numbers:
            numbers[page] = len(unique)
            unique.append(page)
        indices.append(numbers[page])
    return indices, unique


def width_pages(classes):
    pages = []
    for p in range(PAGE_COUNT):
        packed = bytearray(PAGE_SIZE // 4)
        for i in range(PAGE_SIZE):
            packed[i // 4] |= classes[p * PAGE_SIZE + i] << ((i & 3) * 2)
        pages.append(bytes(packed))
    return paged(pages, zero_page=False)


def property_pages(props):
    pages = [bytes(props[p * PAGE_SIZE:(p + 1) * PAGE_SIZE]) for p in range(PAGE_COUNT)]
    return paged(pages, zero_page=True)


def check_lookups(checks, width_index, width_unique, prop_index, prop_unique):
    """Runs the engine's lookups over the paged tables, so that the checks see what the engine sees."""

    def width_class(c):
        page = width_unique[width_index[c >> 8]]
        return (page[(c & 0xFF) // 4] >> ((c & 3) * 2)) & 3

    def prop(c):
        g = prop_index[c >> 8]
        return 0 if g == 0 else prop_unique[g][c & 0xFF]

    for c, cls, byte in TELLING_ROWS:
        checks.expect((width_class(c), prop(c)) == (cls, byte),
                      f"U+{c:04X}: class {width_class(c)} property {prop(c)}, expected {cls} and {byte}")
    for c, cls in EDGE_CLASSES:
        checks.expect(width_class(c) == cls, f"U+{c:04X}: class {width_class(c)}, expected {cls}")
    checks.expect(not any(prop_unique[0]), "property page 0 is not all zero")


def contains(table, c):
    return any(lo <= c <= hi for lo, hi in table)


def check_ranges(checks, tables):
    for name, table in tables.items():
        points = sum(hi - lo + 1 for lo, hi in table)
        print(f"{name}: {len(table)} ranges, {points} code points")
        want_ranges, want_points = EXPECTED_RANGES[name]
        checks.expect((len(table), points) == (want_ranges, want_points),
                      f"{name}: {len(table)} ranges / {points} code points, "
                      f"expected {want_ranges} / {want_points}")
    emb = tables["emojiModifierBase"]
    checks.expect(emb[0][0] == 0x261D and emb[-1] == (0x1FAF0, 0x1FAF8), "emojiModifierBase ends")
    checks.expect(contains(emb, 0x1F44D) and not contains(emb, 0x1F600), "emojiModifierBase samples")
    checks.expect(contains(tables["virama"], 0x094D) and not contains(tables["virama"], 0x093F),
                  "virama samples")
    vs16 = tables["emojiVs16Base"]
    checks.expect(all(contains(vs16, c) for c in (0x23, 0x2A, 0x30, 0x39, 0xA9, 0xAE, 0x203C))
                  and vs16[-1][1] == 0x1F6F3, "emojiVs16Base samples")


def hex_lines(values, per_line, indent="    "):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(indent + ", ".join(f"0x{v:02x}" for v in values[i:i + per_line]) + ",")
    return lines


def index_lines(indices):
    lines = []
    for plane in range(0, len(indices), 256):
        lines.append(f"    // U+{plane * 256:06X}")
        lines += hex_lines(indices[plane:plane + 256], 16)
    return lines


def render(width_index, width_unique, prop_index, prop_unique, tables):
    out = [
        "// Generated by tools/unicode/generate_width_tables.py from the Unicode character database.",
        "// Do not edit by hand: change the generator and run it again.",
        "",
        '#include "engine/screen/UnicodeWidthData.h"',
        "",
        '#include "engine/screen/UnicodeUtil.h"',
        "",
        "namespace pallux::UnicodeWidthData {",
        "",
        "// clang-format off",
        "",
        "// Width page of each 256 code points; a line covers 16 pages, a plane 16 lines.",
        f"const std::array<uint8_t, {len(width_index)}> widthPageIndices = {{",
    ]
    out += index_lines(width_index)
    out += [
        "};",
        "",
        "// Four 2-bit classes a byte, the lowest code point in the lowest bits.",
        f"const std::array<uint8_t, {len(width_unique) * 64}> packedWidthPages = {{",
    ]
    for n, page in enumerate(width_unique):
        out.append(f"    // page {n}")
        out += hex_lines(page, 16)
    out += [
        "};",
        "",
        "// Property page of each 256 code points, 0 for a page of zero bytes; laid out as above.",
        f"const std::array<uint8_t, {len(prop_index)}> graphemePageIndices = {{",
    ]
    out += index_lines(prop_index)
    out += [
        "};",
        "",
        f"const std::array<uint8_t, {len(prop_unique) * 256}> graphemePropertyPages = {{",
    ]
    for n, page in enumerate(prop_unique):
        out.append(f"    // page {n}")
        out += hex_lines(page, 16)
    out.append("};")
    for name, table in tables.items():
        out += ["", f"const std::array<UnicodeUtil::LH, {len(table)}> {name} = {{{{"]
        entries = [f"{{0x{lo:05x}, 0x{hi:05x}}}" for lo, hi in table]
        for i in range(0, len(entries), 5):
            out.append("    " + ", ".join(entries[i:i + 5]) + ",")
        out.append("}};")
    out += ["", "// clang-format on", "", "} // namespace pallux::UnicodeWidthData", ""]
    return "\n".join(out)


def main():
    default_output = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engine", "screen",
                                  "UnicodeWidthData.cpp")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=default_output)
    parser.add_argument("--check", action="store_true",
                        help="exit non-zero when the output file differs from what would be written")
    parser.add_argument("--write-on-mismatch", action="store_true",
                        help="write the tables even when checks fail (the failures are still reported)")
    args = parser.parse_args()

    checks = Checks()
    classes = width_classes(checks)
    props = property_bytes(checks)
    tables = range_tables()

    width_index, width_unique = width_pages(classes)
    prop_index, prop_unique = property_pages(props)
    print(f"width pages: {len(width_unique)} ({len(width_unique) * 64} bytes)")
    print(f"property pages: {len(prop_unique)} ({len(prop_unique) * 256} bytes)")
    checks.expect(len(width_unique) == EXPECTED_WIDTH_PAGES,
                  f"{len(width_unique)} width pages, expected {EXPECTED_WIDTH_PAGES}")
    checks.expect(len(prop_unique) == EXPECTED_PROPERTY_PAGES,
                  f"{len(prop_unique)} property pages, expected {EXPECTED_PROPERTY_PAGES}")
    check_lookups(checks, width_index, width_unique, prop_index, prop_unique)
    check_ranges(checks, tables)

    for failure in checks.failures:
        print(f"check failed: {failure}", file=sys.stderr)
    if checks.failures and not args.write_on_mismatch:
        print("nothing written", file=sys.stderr)
        return 1
    text = render(width_index, width_unique, prop_index, prop_unique, tables)
    status, wrote = ucd.write_or_check(args.output, text, args.check, "generate_width_tables.py")
    if wrote:
        print(f"wrote {os.path.normpath(args.output)}")
    return 1 if checks.failures else status


if __name__ == "__main__":
    sys.exit(ucd.run(main))
