#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/screen/UnicodeWidthData.h"
#include "platform/log/Fatal.h"

namespace pallux {

// What the print path asks about a scalar while it batches and scans text, found with one lookup
// instead of one per question: the grapheme property byte in the low byte, the width class and the
// flags below above it.
namespace ScalarInfo {

inline constexpr int widthShift = 8;
inline constexpr uint16_t regionalIndicator = 1 << 10;
inline constexpr uint16_t emojiModifier = 1 << 11;
// Never printed in a batch: no column of its own, or a scalar that may join what comes before it
// by rules the batches leave to the scalar-by-scalar way.
inline constexpr uint16_t unbatchable = 1 << 12;
// Emoji_Modifier_Base: what an emoji modifier after it joins.
inline constexpr uint16_t emojiModifierBase = 1 << 13;

constexpr uint8_t property(uint16_t info) {
    return static_cast<uint8_t>(info);
}
constexpr uint8_t widthClass(uint16_t info) {
    return (info >> widthShift) & 3;
}

constexpr bool isRegionalIndicator(uint32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}
constexpr bool isEmojiModifier(uint32_t c) {
    return c >= 0x1F3FB && c <= 0x1F3FF;
}
constexpr bool isVariationSelector(uint32_t c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// The information of one code point, asked of the width and property tables one question at a time.
uint16_t compute(uint32_t c);

// Pages of 256 code points, pages alike sharing their storage.
struct Table {
    static constexpr size_t maximumPages = 512;
    std::array<uint16_t, UnicodeWidthData::codePagesCount> pageIndices{};
    std::array<uint16_t, maximumPages * 256> pages{};
    size_t pageCount = 0;
};

// Filled before main, in place, so that a lookup reads it at a fixed address; nothing else writes it.
extern Table table;

// The information of a code point up to U+10FFFF.
inline uint16_t of(uint32_t c) {
    PLATFORM_PRECONDITION(c <= 0x10FFFF, "code point above U+10FFFF");
    return table.pages[size_t(table.pageIndices[c >> 8]) * 256 + (c & 0xFF)];
}

// The same for a code point of the first page (ASCII, say): the table stores that page first.
inline uint16_t ofFirstPage(uint32_t c) {
    PLATFORM_PRECONDITION(c <= 0xFF, "code point outside the first page");
    return table.pages[c];
}

} // namespace ScalarInfo
} // namespace pallux
