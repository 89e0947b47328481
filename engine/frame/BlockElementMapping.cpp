#include "engine/frame/BlockElementMapping.h"

#include <array>
#include <vector>

namespace pallux {

double blockAlphaValue(BlockAlpha alpha) {
    switch (alpha) {
    case BlockAlpha::full:
        return 1.0;
    case BlockAlpha::dark:
        return 0.75;
    case BlockAlpha::medium:
        return 0.5;
    case BlockAlpha::light:
        return 0.25;
    }
    return 1.0;
}

std::optional<BlockAlpha> blockAlphaFromValue(double value) {
    for (BlockAlpha a : {BlockAlpha::full, BlockAlpha::dark, BlockAlpha::medium, BlockAlpha::light})
        if (blockAlphaValue(a) == value) return a;
    return std::nullopt;
}

namespace BlockElementMapping {

namespace {

constexpr BlockElementRect r(uint8_t x0, uint8_t x1, uint8_t y0, uint8_t y1,
                             BlockAlpha a = BlockAlpha::full) {
    return {x0, x1, y0, y1, a};
}

// Quadrants in eighths.
constexpr BlockElementRect upperLeft = r(0, 4, 0, 4), upperRight = r(4, 8, 0, 4), lowerLeft = r(0, 4, 4, 8),
                           lowerRight = r(4, 8, 4, 8);

const std::array<std::vector<BlockElementRect>, 32>& table() {
    static const std::array<std::vector<BlockElementRect>, 32> entries = {{
        {r(0, 8, 0, 4)},                     // U+2580 upper half
        {r(0, 8, 7, 8)},                     // U+2581 lower one eighth
        {r(0, 8, 6, 8)},                     // U+2582 lower one quarter
        {r(0, 8, 5, 8)},                     // U+2583 lower three eighths
        {r(0, 8, 4, 8)},                     // U+2584 lower half
        {r(0, 8, 3, 8)},                     // U+2585 lower five eighths
        {r(0, 8, 2, 8)},                     // U+2586 lower three quarters
        {r(0, 8, 1, 8)},                     // U+2587 lower seven eighths
        {r(0, 8, 0, 8)},                     // U+2588 full block
        {r(0, 7, 0, 8)},                     // U+2589 left seven eighths
        {r(0, 6, 0, 8)},                     // U+258A left three quarters
        {r(0, 5, 0, 8)},                     // U+258B left five eighths
        {r(0, 4, 0, 8)},                     // U+258C left half
        {r(0, 3, 0, 8)},                     // U+258D left three eighths
        {r(0, 2, 0, 8)},                     // U+258E left one quarter
        {r(0, 1, 0, 8)},                     // U+258F left one eighth
        {r(4, 8, 0, 8)},                     // U+2590 right half
        {r(0, 8, 0, 8, BlockAlpha::light)},  // U+2591 light shade
        {r(0, 8, 0, 8, BlockAlpha::medium)}, // U+2592 medium shade
        {r(0, 8, 0, 8, BlockAlpha::dark)},   // U+2593 dark shade
        {r(0, 8, 0, 1)},                     // U+2594 upper one eighth
        {r(7, 8, 0, 8)},                     // U+2595 right one eighth
        {lowerLeft},                         // U+2596
        {lowerRight},                        // U+2597
        {upperLeft},                         // U+2598
        {upperLeft, lowerLeft, lowerRight},  // U+2599
        {upperLeft, lowerRight},             // U+259A
        {upperLeft, upperRight, lowerLeft},  // U+259B
        {upperLeft, upperRight, lowerRight}, // U+259C
        {upperRight},                        // U+259D
        {upperRight, lowerLeft},             // U+259E
        {upperRight, lowerLeft, lowerRight}, // U+259F
    }};
    return entries;
}

} // namespace

std::span<const BlockElementRect> rects(uint32_t codePoint) {
    if (codePoint < 0x2580 || codePoint > 0x259F) return {};
    return table()[codePoint - 0x2580];
}

} // namespace BlockElementMapping

} // namespace pallux
