#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace pallux {

// The opacity of a block element's rectangle: solid, or one of the three shades, which are plain
// fills at reduced opacity rather than dot patterns.
enum class BlockAlpha { full, dark, medium, light };

// The opacity a `BlockAlpha` stands for: 1, 0.75, 0.5, 0.25.
double blockAlphaValue(BlockAlpha alpha);
// The `BlockAlpha` of exactly one of those four values; nothing for any other.
std::optional<BlockAlpha> blockAlphaFromValue(double value);

// One rectangle of a block element, in eighths of its cell: x from the left edge, y from the top
// edge, spanning x0..x1 and y0..y1.
struct BlockElementRect {
    uint8_t x0 = 0;
    uint8_t x1 = 0;
    uint8_t y0 = 0;
    uint8_t y1 = 0;
    BlockAlpha alpha = BlockAlpha::full;

    bool operator==(const BlockElementRect&) const = default;
};

// The 32 characters U+2580-U+259F as rectangles, so that they tile without gaps whatever the font.
namespace BlockElementMapping {

// The rectangles of a block element; nothing for a code point outside the table. The table is built
// once and shared, so the span stays valid for the program's life.
std::optional<std::span<const BlockElementRect>> mapping(uint32_t codePoint);

} // namespace BlockElementMapping

} // namespace pallux
