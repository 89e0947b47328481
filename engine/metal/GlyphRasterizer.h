#pragma once

#include <cstdint>
#include <vector>

#include <QPointF>

#include "engine/metal/GlyphCaches.h"
#include "platform/text/TextFont.h"

namespace pallux {

// One glyph's pixels: width x height pixels of 4 bytes (blue, green, red, alpha, premultiplied),
// top row first, and the bitmap's lower-left corner relative to the glyph's origin on the
// baseline (whole pixels, y up).
struct GlyphBitmap {
    int64_t width = 0;
    int64_t height = 0;
    QPointF bearing;
    std::vector<uint8_t> pixels;
    bool isColor = false;
};

struct GlyphRasterizationResult {
    enum class Kind : uint8_t { bitmap, empty, transientFailure };
    Kind kind = Kind::empty;
    GlyphBitmap bitmap;
};

// Draws one glyph of a font already at the pixel size wanted, in white on transparent black, into
// a bitmap just covering its ink. Colour-bitmap fonts are drawn from the images they store.
class GlyphRasterizer {
public:
    // Kept for the frame's setting; Qt's rasterizer has no separate smoothing switch, so it
    // changes nothing in the pixels.
    bool fontSmoothing = true;

    GlyphRasterizationResult rasterize(const platform::TextFont& font, uint32_t glyph,
                                       const GlyphMetrics& metrics) const;
};

} // namespace pallux
