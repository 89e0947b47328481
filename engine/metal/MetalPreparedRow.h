#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/kitty/KittyPlaceholder.h"
#include "engine/metal/MetalRecords.h"
#include "engine/screen/Attribute.h"
#include "engine/screen/BufferLine.h"

namespace pallux {

// A geometry-drawn glyph already in the grayscale atlas, by column.
struct PreparedCustomGlyph {
    int64_t column = 0;
    int64_t columnWidth = 1;
    int64_t itemWidthPx = 0;
    double entryWidth = 0;
    double entryHeight = 0;
    uint32_t codePoint = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    MetalFloat4 color;
};

struct PreparedBackground {
    int64_t startColumn = 0;
    int64_t columnSpan = 1;
    MetalFloat4 color;
};

// A text glyph: x in pixels from the view's left edge; y as the shaping offset and the fit's
// offset in points, and the bitmap's bottom relative to the baseline in pixels.
struct PreparedGlyph {
    double x0 = 0;
    double x1 = 0;
    double coreTextY = 0;
    double fitDY = 0;
    double bearingY = 0;
    double height = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    MetalFloat4 color;
    bool usesColorAtlas = false;
};

struct PreparedDecorationSpan {
    double x0 = 0;
    double x1 = 0;
    double coreTextY = 0;
};

// An underline or strike-through: its line style (never double: `isDouble` adds a second line
// `doubleGap` + 1 points below), thickness in pixels, and centre relative to the baseline in points.
struct PreparedDecoration {
    UnderlineStyle style = UnderlineStyle::single;
    bool isDouble = false;
    MetalFloat4 color;
    double thicknessPx = 1;
    double position = 0;
    double doubleGap = 0;
    std::vector<PreparedDecorationSpan> spans;
};

// A picture of the row at its column, with the texture it is drawn from.
struct PreparedImage {
    uint32_t texture = 0;
    int64_t column = 0;
    int64_t pixelWidth = 0;
    int64_t pixelHeight = 0;
};

// One snapshot row made ready for drawing, independent of the screen row it lands on.
struct PreparedRow {
    BufferLine::RenderLineMode renderMode = BufferLine::RenderLineMode::single;
    std::vector<PreparedCustomGlyph> boxDrawings;
    std::vector<PreparedCustomGlyph> blockElements;
    std::vector<PreparedCustomGlyph> powerlineGlyphs;
    std::vector<PreparedBackground> backgrounds;
    std::vector<PreparedGlyph> glyphs;
    std::vector<PreparedDecoration> decorations;
    std::vector<PreparedImage> images;
    std::vector<KittyPlaceholderCell> kittyPlaceholders;
};

} // namespace pallux
