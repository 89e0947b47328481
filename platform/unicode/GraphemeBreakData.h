#pragma once

#include <cstdint>

// Per-code-point properties for grapheme clustering and the emoji lookups, Unicode 17.0. The tables
// are in GraphemeBreakData.cpp, written by tools/unicode/generate_grapheme_tables.py, which checks
// with static_asserts that the layout below is the one it wrote.
namespace platform::GraphemeBreakData {

enum class Gcb : uint8_t {
    Other,
    CR,
    LF,
    Control,
    Extend,
    ZWJ,
    RegionalIndicator,
    Prepend,
    SpacingMark,
    L,
    V,
    T,
    LV,
    LVT,
};

// Indic_Conjunct_Break.
enum class InCB : uint8_t { None, Consonant, Linker, Extend };

// Packed value: bits 0-3 Gcb, then the flags and InCB below.
constexpr uint16_t kGcbMask = 0xF;
constexpr uint16_t kExtendedPictographicBit = 0x10;
constexpr unsigned kInCBShift = 5;
constexpr uint16_t kEmojiBit = 0x80;
constexpr uint16_t kEmojiPresentationBit = 0x100;

// Two-level tables: blocks of 1 << kBlockShift code points. Only U+0000..kLowEnd-1 and
// kTagPlaneStart..kTagPlaneEnd-1 have a block index; every other code point has no property.
constexpr unsigned kBlockShift = 7;
constexpr char32_t kLowEnd = 0x40000;
constexpr char32_t kTagPlaneStart = 0xE0000;
constexpr char32_t kTagPlaneEnd = 0xE1000;

extern const uint16_t kValues[];
extern const uint8_t kLowBlockIndex[];
extern const uint8_t kTagPlaneBlockIndex[];
extern const uint8_t kBlocks[];

struct Properties {
    uint16_t bits = 0;

    constexpr Gcb gcb() const { return static_cast<Gcb>(bits & kGcbMask); }
    constexpr bool extendedPictographic() const { return bits & kExtendedPictographicBit; }
    constexpr InCB incb() const { return static_cast<InCB>((bits >> kInCBShift) & 3); }
    constexpr bool emoji() const { return bits & kEmojiBit; }
    constexpr bool emojiPresentation() const { return bits & kEmojiPresentationBit; }
};

// Any char32_t is accepted: values past U+10FFFF have no property.
inline Properties properties(char32_t c) {
    constexpr char32_t blockMask = (char32_t{1} << kBlockShift) - 1;
    unsigned block;
    if (c < kLowEnd)
        block = kLowBlockIndex[c >> kBlockShift];
    else if (c >= kTagPlaneStart && c < kTagPlaneEnd)
        block = kTagPlaneBlockIndex[(c - kTagPlaneStart) >> kBlockShift];
    else
        return {};
    return {kValues[kBlocks[(block << kBlockShift) | (c & blockMask)]]};
}

} // namespace platform::GraphemeBreakData
