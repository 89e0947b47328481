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
    for (BlockAlpha alpha : {BlockAlpha::full, BlockAlpha::dark, BlockAlpha::medium, BlockAlpha::light}) {
        if (blockAlphaValue(alpha) == value) return alpha;
    }
    return std::nullopt;
}

namespace BlockElementMapping {

namespace {

constexpr uint32_t firstCodePoint = 0x2580;
constexpr uint32_t codePointCount = 32;

using Rects = std::vector<BlockElementRect>;

std::array<Rects, codePointCount> makeTable() {
    constexpr auto f = BlockAlpha::full;
    const BlockElementRect upperLeft{0, 4, 0, 4, f}, upperRight{4, 8, 0, 4, f};
    const BlockElementRect lowerLeft{0, 4, 4, 8, f}, lowerRight{4, 8, 4, 8, f};
    return {{
        {{0, 8, 0, 4, f}},                   // U+2580 upper half
        {{0, 8, 7, 8, f}},                   // U+2581 lower one eighth
        {{0, 8, 6, 8, f}},                   // U+2582 lower one quarter
        {{0, 8, 5, 8, f}},                   // U+2583 lower three eighths
        {{0, 8, 4, 8, f}},                   // U+2584 lower half
        {{0, 8, 3, 8, f}},                   // U+2585 lower five eighths
        {{0, 8, 2, 8, f}},                   // U+2586 lower three quarters
        {{0, 8, 1, 8, f}},                   // U+2587 lower seven eighths
        {{0, 8, 0, 8, f}},                   // U+2588 full block
        {{0, 7, 0, 8, f}},                   // U+2589 left seven eighths
        {{0, 6, 0, 8, f}},                   // U+258A left three quarters
        {{0, 5, 0, 8, f}},                   // U+258B left five eighths
        {{0, 4, 0, 8, f}},                   // U+258C left half
        {{0, 3, 0, 8, f}},                   // U+258D left three eighths
        {{0, 2, 0, 8, f}},                   // U+258E left one quarter
        {{0, 1, 0, 8, f}},                   // U+258F left one eighth
        {{4, 8, 0, 8, f}},                   // U+2590 right half
        {{0, 8, 0, 8, BlockAlpha::light}},   // U+2591 light shade
        {{0, 8, 0, 8, BlockAlpha::medium}},  // U+2592 medium shade
        {{0, 8, 0, 8, BlockAlpha::dark}},    // U+2593 dark shade
        {{0, 8, 0, 1, f}},                   // U+2594 upper one eighth
        {{7, 8, 0, 8, f}},                   // U+2595 right one eighth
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
}

} // namespace

std::optional<std::span<const BlockElementRect>> mapping(uint32_t codePoint) {
    static const std::array<Rects, codePointCount> table = makeTable();
    if (codePoint < firstCodePoint || codePoint >= firstCodePoint + codePointCount) return std::nullopt;
    return std::span<const BlockElementRect>(table[codePoint - firstCodePoint]);
}

} // namespace BlockElementMapping

} // namespace pallux
