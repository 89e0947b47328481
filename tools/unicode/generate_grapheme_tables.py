#!/usr/bin/env python3
"""Writes platform/unicode/GraphemeBreakData.cpp: the per-code-point properties that grapheme
clustering and the emoji lookups need, from the Unicode 17.0 data.

Each code point gets a 16-bit value (bit layout in GraphemeBreakData.h):
  bits 0-3  Grapheme_Cluster_Break
  bit  4    Extended_Pictographic
  bits 5-6  Indic_Conjunct_Break (None, Consonant, Linker, Extend)
  bit  7    Emoji
  bit  8    Emoji_Presentation
Only a few dozen distinct values occur, so the tables are two-level: the code point's high bits pick
a block, the block holds one byte per code point naming a distinct value. Identical blocks are
stored once, and only planes 0-3 and the start of plane 14 have a block index; the rest of the code
space has no properties.

Usage: generate_grapheme_tables.py [--output PATH] [--check]
VELM_UCD_DIR overrides the data folder (see ucd.py).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ucd  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEFAULT_OUTPUT = os.path.join(REPO, "platform", "unicode", "GraphemeBreakData.cpp")

# Must match the enumerators of platform::GraphemeBreakData::Gcb and ::InCB; the generated file
# checks each with a static_assert.
GCB_VALUES = ["Other", "CR", "LF", "Control", "Extend", "ZWJ", "Regional_Indicator", "Prepend",
              "SpacingMark", "L", "V", "T", "LV", "LVT"]
GCB_ENUMERATORS = {"Regional_Indicator": "RegionalIndicator"}
INCB_VALUES = ["None", "Consonant", "Linker", "Extend"]

EXT_PICT_BIT = 1 << 4
INCB_SHIFT = 5
EMOJI_BIT = 1 << 7
EMOJI_PRESENTATION_BIT = 1 << 8

CODE_POINTS = 0x110000
# Code points per block: 1 << BLOCK_SHIFT. 128 gives the smallest tables for the 17.0 data.
BLOCK_SHIFT = 7
# Only these spans get a block index: planes 0-3, and the tags and variation selectors of plane 14.
# Everything else (unassigned planes, private use) must have no property at all.
INDEXED_SPANS = [(0x0, 0x40000), (0xE0000, 0xE1000)]
DEFAULT_SPANS = [(0x40000, 0xE0000), (0xE1000, CODE_POINTS)]
INDEX_NAMES = ["kLowBlockIndex", "kTagPlaneBlockIndex"]


def fail(message):
    sys.exit("generate_grapheme_tables.py: " + message)


def property_values():
    """A list of CODE_POINTS packed values."""
    values = [0] * CODE_POINTS
    seen = bytearray(CODE_POINTS)
    for lo, hi, name in ucd.ranges("auxiliary/GraphemeBreakProperty.txt"):
        if name not in GCB_VALUES or name == "Other":
            fail("unknown Grapheme_Cluster_Break value %r" % name)
        code = GCB_VALUES.index(name)
        for c in range(lo, hi + 1):
            if seen[c]:
                fail("U+%04X has two Grapheme_Cluster_Break values" % c)
            seen[c] = 1
            values[c] = code

    emoji_file = "emoji/emoji-data.txt"
    flags = [("Extended_Pictographic", EXT_PICT_BIT), ("Emoji", EMOJI_BIT),
             ("Emoji_Presentation", EMOJI_PRESENTATION_BIT)]
    sets = {}
    for name, bit in flags:
        points = ucd.code_points(emoji_file, name)
        if not points:
            fail("no %s entries in %s" % (name, emoji_file))
        sets[name] = points
        for c in points:
            values[c] |= bit
    if not sets["Emoji_Presentation"] <= sets["Emoji"]:
        fail("Emoji_Presentation is not a subset of Emoji")

    incb_seen = set()
    for category in INCB_VALUES[1:]:
        points = ucd.code_points("DerivedCoreProperties.txt", "InCB", category)
        if not points:
            fail("no InCB=%s entries" % category)
        if points & incb_seen:
            fail("code points with two InCB values")
        incb_seen |= points
        code = INCB_VALUES.index(category) << INCB_SHIFT
        for c in points:
            values[c] |= code
    return values


def build_tables(values):
    size = 1 << BLOCK_SHIFT
    for lo, hi in DEFAULT_SPANS:
        for c in range(lo, hi):
            if values[c]:
                fail("U+%04X has properties but lies where the tables keep none" % c)
    # Graphemes.h promises that surrogates cluster like U+FFFD, as values past U+10FFFF do.
    if values[0xFFFD] or any(values[0xD800:0xE000]):
        fail("surrogates or U+FFFD have properties")
    distinct = sorted(set(values) | {0})
    if len(distinct) > 256:
        fail("%d distinct values do not fit a byte" % len(distinct))
    code_of = {v: i for i, v in enumerate(distinct)}

    # Block 0 is the all-zero one, so that nothing needs to be stored for the spans left out.
    zero = bytes(size)
    blocks = [zero]
    block_of = {zero: 0}
    indexes = []
    for lo, hi in INDEXED_SPANS:
        index = []
        for start in range(lo, hi, size):
            block = bytes(code_of[v] for v in values[start:start + size])
            if block not in block_of:
                block_of[block] = len(blocks)
                blocks.append(block)
            index.append(block_of[block])
        indexes.append(index)
    if len(blocks) > 256:
        fail("%d blocks do not fit a byte-sized block index" % len(blocks))
    total = sum(len(i) for i in indexes) + len(blocks) * size + 2 * len(distinct)
    return {"distinct": distinct, "indexes": indexes, "blocks": blocks, "total": total}


def describe(value):
    parts = [GCB_VALUES[value & 0xF]]
    if value & EXT_PICT_BIT:
        parts.append("ExtPict")
    incb = (value >> INCB_SHIFT) & 3
    if incb:
        parts.append("InCB=" + INCB_VALUES[incb])
    if value & EMOJI_BIT:
        parts.append("Emoji")
    if value & EMOJI_PRESENTATION_BIT:
        parts.append("Emoji_Presentation")
    return " ".join(parts)


def hex_rows(numbers, digits, per_line, indent="    "):
    fmt = "0x%0" + str(digits) + "X"
    lines = []
    for i in range(0, len(numbers), per_line):
        lines.append(indent + ", ".join(fmt % n for n in numbers[i:i + per_line]) + ",")
    return lines


def render(t):
    size = 1 << BLOCK_SHIFT
    out = []
    out.append("// Generated by tools/unicode/generate_grapheme_tables.py from the Unicode 17.0.0 data")
    out.append("// (GraphemeBreakProperty, emoji-data, DerivedCoreProperties InCB). Do not edit by hand:")
    out.append("// change the script and run it again.")
    out.append("")
    out.append('#include "platform/unicode/GraphemeBreakData.h"')
    out.append("")
    out.append("namespace platform::GraphemeBreakData {")
    out.append("")
    out.append("// The layout that the lookups in GraphemeBreakData.h assume.")
    for i, name in enumerate(GCB_VALUES):
        enumerator = GCB_ENUMERATORS.get(name, name)
        out.append("static_assert(static_cast<int>(Gcb::%s) == %d);" % (enumerator, i))
    for i, name in enumerate(INCB_VALUES):
        out.append("static_assert(static_cast<int>(InCB::%s) == %d);" % (name, i))
    out.append("static_assert(kExtendedPictographicBit == 0x%X && kInCBShift == %d);"
               % (EXT_PICT_BIT, INCB_SHIFT))
    out.append("static_assert(kEmojiBit == 0x%X && kEmojiPresentationBit == 0x%X);"
               % (EMOJI_BIT, EMOJI_PRESENTATION_BIT))
    out.append("static_assert(kBlockShift == %d);" % BLOCK_SHIFT)
    (low_lo, low_hi), (tag_lo, tag_hi) = INDEXED_SPANS
    out.append("static_assert(kLowEnd == 0x%X && kTagPlaneStart == 0x%X && kTagPlaneEnd == 0x%X);"
               % (low_hi, tag_lo, tag_hi))
    out.append("")
    out.append("// The distinct packed values; blocks name them by position.")
    out.append("const uint16_t kValues[%d] = {" % len(t["distinct"]))
    for i, v in enumerate(t["distinct"]):
        out.append("    0x%03X, // %3d: %s" % (v, i, describe(v)))
    out.append("};")
    for name, (lo, hi), index in zip(INDEX_NAMES, INDEXED_SPANS, t["indexes"]):
        out.append("")
        out.append("// Block number of each run of %d code points from U+%04X to U+%04X."
                   % (size, lo, hi - 1))
        out.append("const uint8_t %s[%d] = {" % (name, len(index)))
        out.extend(hex_rows(index, 2, 16))
        out.append("};")
    out.append("")
    out.append("// %d blocks of %d value numbers; block 0 is all defaults." % (len(t["blocks"]), size))
    out.append("const uint8_t kBlocks[%d] = {" % (len(t["blocks"]) * size))
    for n, block in enumerate(t["blocks"]):
        out.append("    // block %d" % n)
        out.extend(hex_rows(list(block), 2, 16))
    out.append("};")
    out.append("")
    out.append("} // namespace platform::GraphemeBreakData")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    parser.add_argument("--check", action="store_true",
                        help="exit non-zero when the output file differs from what would be written")
    args = parser.parse_args()

    tables = build_tables(property_values())
    text = render(tables)

    status, wrote = ucd.write_or_check(args.output, text, args.check, "generate_grapheme_tables.py")
    if not wrote:
        return status
    print("wrote %s (%d lines): %d distinct values, block indexes of %s bytes, %d blocks of %d, "
          "%d bytes of tables" % (args.output, text.count("\n"), len(tables["distinct"]),
                                   " + ".join(str(len(i)) for i in tables["indexes"]),
                                   len(tables["blocks"]), 1 << BLOCK_SHIFT, tables["total"]))
    return 0


if __name__ == "__main__":
    sys.exit(ucd.run(main))
