#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/log/Fatal.h"

namespace pallux {

namespace UnicodeUtil {
// Defined in UnicodeUtil.h, which searches the range tables below.
struct LH;
} // namespace UnicodeUtil

// Per-code-point width classes and grapheme-break properties, generated from the Unicode character
// database by tools/unicode/generate_width_tables.py into UnicodeWidthData.cpp. Immutable; shared by
// every terminal.
namespace UnicodeWidthData {

// Width classes.
inline constexpr uint8_t controlClass = 0;
inline constexpr uint8_t zeroWidthClass = 1;
inline constexpr uint8_t narrowClass = 2;
inline constexpr uint8_t wideClass = 3;

// Property byte: bits 0-2 hold one of these values, the flags and Indic_Conjunct_Break lie above.
inline constexpr uint8_t hangulL = 1;
inline constexpr uint8_t hangulV = 2;
inline constexpr uint8_t hangulT = 3;
inline constexpr uint8_t hangulLV = 4;
inline constexpr uint8_t hangulLVT = 5;
inline constexpr uint8_t controlBreak = 6;
inline constexpr uint8_t hangulControlMask = 0x07;
inline constexpr uint8_t prependFlag = 0x08;
inline constexpr uint8_t extendFlag = 0x10;
inline constexpr uint8_t spacingMarkFlag = 0x20;
inline constexpr uint8_t incbMask = 0xC0;
inline constexpr uint8_t incbConsonant = 0x40;
inline constexpr uint8_t incbLinker = 0x80;
inline constexpr uint8_t incbExtend = 0xC0;

// Pages of 256 code points over U+0000...U+10FFFF.
inline constexpr size_t codePagesCount = 0x110000 / 256;

// Table sizes as generated from the Unicode 17.0 data that tools/unicode reads; the generated
// definitions must agree.
inline constexpr size_t widthPageCount = 108;
inline constexpr size_t graphemePageCount = 90;
inline constexpr size_t spacingMarkRangeCount = 193;
inline constexpr size_t viramaRangeCount = 58;
inline constexpr size_t emojiVs16BaseRangeCount = 183;
inline constexpr size_t emojiModifierBaseRangeCount = 40;

// Number of the width page of each 256 code points.
extern const std::array<uint8_t, codePagesCount> widthPageIndices;
// 64 bytes a page, four 2-bit classes a byte, the lowest code point in the lowest bits.
extern const std::array<uint8_t, widthPageCount * 64> packedWidthPages;
// Number of the property page of each 256 code points; 0 for a page whose bytes are all 0.
extern const std::array<uint8_t, codePagesCount> graphemePageIndices;
// 256 property bytes a page; page 0 is all zero.
extern const std::array<uint8_t, graphemePageCount * 256> graphemePropertyPages;

// Sorted disjoint inclusive ranges.
// General_Category Spacing_Mark (Mc).
extern const std::array<UnicodeUtil::LH, spacingMarkRangeCount> spacingMarkWidth;
// Canonical_Combining_Class 9.
extern const std::array<UnicodeUtil::LH, viramaRangeCount> virama;
// Bases of the emoji variation sequences.
extern const std::array<UnicodeUtil::LH, emojiVs16BaseRangeCount> emojiVs16Base;
// Emoji_Modifier_Base.
extern const std::array<UnicodeUtil::LH, emojiModifierBaseRangeCount> emojiModifierBase;

// Width class of a code point up to U+10FFFF.
inline uint8_t widthClass(uint32_t c) {
    PLATFORM_PRECONDITION(c <= 0x10FFFF, "code point above U+10FFFF");
    const uint8_t page = widthPageIndices[c >> 8];
    PLATFORM_PRECONDITION(page < widthPageCount, "width page number out of range");
    const uint8_t packed = packedWidthPages[page * 64u + (c & 0xFF) / 4];
    return static_cast<uint8_t>((packed >> ((c & 3) * 2)) & 3);
}

// Grapheme property byte of a code point up to U+10FFFF.
inline uint8_t graphemeProperty(uint32_t c) {
    PLATFORM_PRECONDITION(c <= 0x10FFFF, "code point above U+10FFFF");
    // Page 0 is all zero, so the pages without properties need no branch of their own: scripts that
    // alternate in a text would make one mispredict on nearly every scalar.
    const uint8_t page = graphemePageIndices[c >> 8];
    PLATFORM_PRECONDITION(page < graphemePageCount, "grapheme page number out of range");
    return graphemePropertyPages[page * 256u + (c & 0xFF)];
}

} // namespace UnicodeWidthData
} // namespace pallux
