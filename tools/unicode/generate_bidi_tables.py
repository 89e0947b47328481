#!/usr/bin/env python3
"""Writes platform/unicode/BidiData.cpp: the tables behind bidirectional row layout and Arabic shaping.

- Joining types: every code point that ArabicShaping.txt lists with the type D, R, L, C or T,
  consecutive code points of one type merged into one range.
- Presentation forms: for each letter, the isolated, final, initial and medial forms that the Arabic
  Presentation Forms-A and -B blocks (U+FB50...U+FDFF, U+FE70...U+FEFF) decompose to that one letter
  (UnicodeData.txt, decompositions tagged <isolated>, <final>, <initial>, <medial> of a single code
  point). A letter without a final form uses its isolated form as the final one.
- Mirrored glyphs: the character pairs of BidiMirroring.txt.
- The character properties the layout decides on itself: a canonical combining class other than 0
  (DerivedCombiningClass), the marks Mn and Me and the format characters Cf (DerivedGeneralCategory).

Usage: generate_bidi_tables.py [--output PATH] [--check]
VELM_UCD_DIR overrides the data folder (see ucd.py).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ucd  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEFAULT_OUTPUT = os.path.join(REPO, "platform", "unicode", "BidiData.cpp")
PER_LINE = 4
JOINING = {"T": "transparent", "C": "causing", "R": "right", "L": "left", "D": "dual"}
FORM_BLOCKS = [(0xFB50, 0xFDFF), (0xFE70, 0xFEFF)]
FORM_TAGS = ["<isolated>", "<final>", "<initial>", "<medial>"]
EXPECTED = {"joining": 157, "forms": 76, "mirror": 428}


def joining_ranges():
    out = []
    for r in ucd.records("ArabicShaping.txt"):
        # code point ; name ; joining type ; joining group
        if len(r.fields) < 2:
            raise ucd.DataError("ArabicShaping.txt: no joining type for U+%04X" % r.first)
        kind = r.fields[1]
        if kind == "U":
            continue
        if kind not in JOINING:
            raise ucd.DataError("ArabicShaping.txt: unknown joining type %r at U+%04X" % (kind, r.first))
        for c in range(r.first, r.last + 1):
            if out and out[-1][1] == c - 1 and out[-1][2] == kind:
                out[-1][1] = c
            else:
                out.append([c, c, kind])
    out.sort()
    return [tuple(x) for x in out]


def presentation_forms():
    path = os.path.join(ucd.data_dir(), "UnicodeData.txt")
    forms = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.rstrip("\n").split(";")
            if len(fields) < 6:
                raise ucd.DataError("UnicodeData.txt:%d: too few fields" % number)
            code = int(fields[0], 16)
            if not any(lo <= code <= hi for lo, hi in FORM_BLOCKS):
                continue
            parts = fields[5].split()
            if len(parts) != 2 or parts[0] not in FORM_TAGS:
                continue
            letter = int(parts[1], 16)
            slot = FORM_TAGS.index(parts[0])
            entry = forms.setdefault(letter, [0, 0, 0, 0])
            # The first form listed wins; later duplicates (none in 17.0) are ignored.
            if entry[slot] == 0:
                entry[slot] = code
    out = []
    for letter in sorted(forms):
        iso, fin, ini, med = forms[letter]
        if iso == 0:
            raise ucd.DataError("UnicodeData.txt: U+%04X has presentation forms but no isolated one" % letter)
        out.append((letter, iso, fin or iso, ini, med))
    return out


def mirror_pairs():
    pairs = []
    for r in ucd.records("BidiMirroring.txt"):
        if r.first != r.last or r.sequence is not None:
            raise ucd.DataError("BidiMirroring.txt: a range at U+%04X" % r.first)
        pairs.append((r.first, int(r.fields[0], 16)))
    pairs.sort()
    mapping = dict(pairs)
    for a, b in pairs:
        if mapping.get(b) != a:
            raise ucd.DataError("BidiMirroring.txt: U+%04X -> U+%04X has no inverse" % (a, b))
    return pairs


def property_ranges():
    gc = "extracted/DerivedGeneralCategory.txt"
    ccc = set()
    for lo, hi, value in ucd.ranges("extracted/DerivedCombiningClass.txt"):
        if value != "0":
            ccc.update(range(lo, hi + 1))
    marks = ucd.code_points(gc, "Mn") | ucd.code_points(gc, "Me")
    formats = ucd.code_points(gc, "Cf")
    if not ccc or not marks or not formats:
        sys.exit("error: no combining class or general category entries in %s" % ucd.data_dir())
    return ucd.merged_ranges(ccc), ucd.merged_ranges(marks), ucd.merged_ranges(formats)


def rows(cells):
    return "\n".join("    " + " ".join(cells[i:i + PER_LINE]) for i in range(0, len(cells), PER_LINE))


def render_ranges(name, ranges):
    return "constexpr ScalarRange %s[] = {\n%s\n};" % (name, rows(["{0x%04X, 0x%04X}," % r for r in ranges]))


def render(joining, forms, mirror, ccc, marks, formats):
    joining_cells = ["{0x%04X, 0x%04X, Joining::%s}," % (lo, hi, JOINING[kind]) for lo, hi, kind in joining]
    form_cells = ["{0x%04X, 0x%04X, 0x%04X, 0x%04X, 0x%04X}," % f for f in forms]
    mirror_cells = ["{0x%04X, 0x%04X}," % p for p in mirror]
    return """// Generated by tools/unicode/generate_bidi_tables.py from the Unicode character database.
// Do not edit: change the generator and run it again.

#include "platform/unicode/BidiData.h"

#include <algorithm>
#include <iterator>

namespace platform::BidiData {
namespace {

struct ScalarRange {
    char32_t first;
    char32_t last;
};

// clang-format off
constexpr JoiningRange joiningTable[] = {
%s
};

constexpr LetterForms formTable[] = {
%s
};

constexpr MirrorPair mirrorTable[] = {
%s
};

%s

%s

%s
// clang-format on

template <size_t N> bool contains(const ScalarRange (&ranges)[N], char32_t c) {
    const ScalarRange* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                             [](char32_t v, const ScalarRange& r) { return v < r.first; });
    return it != std::begin(ranges) && c <= (it - 1)->last;
}

} // namespace

std::span<const JoiningRange> joiningRanges() { return joiningTable; }

std::span<const LetterForms> letterForms() { return formTable; }

std::span<const MirrorPair> mirrorPairs() { return mirrorTable; }

bool hasCombiningClass(char32_t c) { return contains(combiningClassRanges, c); }

bool isMark(char32_t c) { return contains(markRanges, c); }

bool isFormat(char32_t c) { return contains(formatRanges, c); }

} // namespace platform::BidiData
""" % (rows(joining_cells), rows(form_cells), rows(mirror_cells), render_ranges("combiningClassRanges", ccc),
       render_ranges("markRanges", marks), render_ranges("formatRanges", formats))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    parser.add_argument("--check", action="store_true",
                        help="exit non-zero when the output file differs from what would be written")
    args = parser.parse_args()

    joining = joining_ranges()
    forms = presentation_forms()
    mirror = mirror_pairs()
    counts = {"joining": len(joining), "forms": len(forms), "mirror": len(mirror)}
    for name, expected in EXPECTED.items():
        if counts[name] != expected:
            raise ucd.DataError("%s table has %d entries, not the %d of Unicode %s"
                                % (name, counts[name], expected, ucd.VERSION))
    ccc, marks, formats = property_ranges()
    text = render(joining, forms, mirror, ccc, marks, formats)

    status, wrote = ucd.write_or_check(args.output, text, args.check, "generate_bidi_tables.py")
    if not wrote:
        return status
    print("wrote %s: %d joining ranges, %d letters with forms, %d mirror pairs" % (
        args.output, len(joining), len(forms), len(mirror)))
    return 0


if __name__ == "__main__":
    sys.exit(ucd.run(main))
