#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "engine/frame/BlockElementMapping.h"
#include "engine/frame/FrameColor.h"

namespace pallux {

// The cells of a row that the painter draws by geometry instead of from the font: block elements,
// box drawing and Powerline separators. `column` is the cell's visual column, `columnWidth` 1, or 2
// for a wide cell, and the colour the cell's shape colour.

struct BlockElementRenderItem {
    int64_t column = 0;
    int64_t columnWidth = 1;
    uint32_t codePoint = 0;
    // The table entry of the code point, so that drawing needs no lookup.
    std::span<const BlockElementRect> rects;
    FrameColor foregroundColor;

    bool operator==(const BlockElementRenderItem& o) const {
        return column == o.column && columnWidth == o.columnWidth && codePoint == o.codePoint &&
               std::ranges::equal(rects, o.rects) && foregroundColor == o.foregroundColor;
    }
};

struct BoxDrawingRenderItem {
    int64_t column = 0;
    int64_t columnWidth = 1;
    uint32_t codePoint = 0;
    FrameColor foregroundColor;

    bool operator==(const BoxDrawingRenderItem&) const = default;
};

struct PowerlineRenderItem {
    int64_t column = 0;
    int64_t columnWidth = 1;
    uint32_t codePoint = 0;
    FrameColor foregroundColor;

    bool operator==(const PowerlineRenderItem&) const = default;
};

// The one base line thickness, in device pixels, of box drawing, Powerline strokes and the caret's
// Powerline shapes: max(1, round(scale), round(scale x underline thickness x 1.35)), where the
// underline thickness is that of the view's normal font.
int geometryBaseLineThicknessPx(double scale, double underlineThickness);

} // namespace pallux
