#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace pallux {

// How much of a block element's colour a rectangle paints.
enum class BlockAlpha : uint8_t { full, dark, medium, light };

// 1.0, 0.75, 0.5, 0.25.
double blockAlphaValue(BlockAlpha alpha);
// Exactly the four values above; anything else is none.
std::optional<BlockAlpha> blockAlphaFromValue(double value);

// A rectangle of a block element in eighths of its cell: x from the left edge, y from the top edge,
// spanning x0...x1 and y0...y1.
struct BlockElementRect {
    uint8_t x0 = 0;
    uint8_t x1 = 0;
    uint8_t y0 = 0;
    uint8_t y1 = 0;
    BlockAlpha alpha = BlockAlpha::full;

    bool operator==(const BlockElementRect&) const = default;
};

// The block elements U+2580...U+259F as rectangles, so they tile without gaps whatever the font.
namespace BlockElementMapping {

// The rectangles of a code point; empty for one outside the table.
std::span<const BlockElementRect> rects(uint32_t codePoint);

} // namespace BlockElementMapping

} // namespace pallux
