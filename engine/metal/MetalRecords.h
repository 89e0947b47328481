#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/frame/FrameColor.h"

namespace pallux {

// The records the CPU writes into GPU buffers. Positions are drawable pixels, origin at the
// bottom-left, y up; the shaders read them with exactly these offsets and strides.
struct alignas(8) MetalFloat2 {
    float x = 0;
    float y = 0;
    bool operator==(const MetalFloat2&) const = default;
};

struct alignas(16) MetalFloat4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;
    bool operator==(const MetalFloat4&) const = default;
};

// One vertex of a free glyph triangle (cursor glyphs, pictures).
struct GlyphVertex {
    MetalFloat2 position;
    MetalFloat2 texCoord;
    MetalFloat4 color;
};

// One instanced glyph quad: lower-left corner, size, and the atlas rectangle across it.
struct TextCell {
    MetalFloat2 position;
    MetalFloat2 size;
    MetalFloat2 texOrigin;
    MetalFloat2 texSize;
    MetalFloat4 color;
};

// One instanced flat-colour quad.
struct ColorCell {
    MetalFloat2 position;
    MetalFloat2 size;
    MetalFloat4 color;
};

// One vertex of a free flat-colour triangle; bytes 8 to 15 are not read.
struct ColorVertex {
    MetalFloat2 position;
    MetalFloat2 padding;
    MetalFloat4 color;
};

static_assert(sizeof(GlyphVertex) == 32 && offsetof(GlyphVertex, texCoord) == 8 && offsetof(GlyphVertex, color) == 16);
static_assert(sizeof(TextCell) == 48 && offsetof(TextCell, size) == 8 && offsetof(TextCell, texOrigin) == 16 &&
              offsetof(TextCell, texSize) == 24 && offsetof(TextCell, color) == 32);
static_assert(sizeof(ColorCell) == 32 && offsetof(ColorCell, size) == 8 && offsetof(ColorCell, color) == 16);
static_assert(sizeof(ColorVertex) == 32 && offsetof(ColorVertex, color) == 16);

// A colour as the flat-colour pipelines take it: straight, the four components as they are.
inline MetalFloat4 straightColor(const FrameColor& color) {
    return {float(color.red), float(color.green), float(color.blue), float(color.alpha)};
}

// A colour as the glyph pipelines take it: premultiplied by its alpha. Those pipelines add the
// fragment unscaled (source factor one), so a straight colour below full opacity would come out
// too bright: white at alpha 0.5 over black would stay white.
inline MetalFloat4 premultipliedColor(const FrameColor& color) {
    const double a = color.alpha;
    return {float(color.red * a), float(color.green * a), float(color.blue * a), float(a)};
}

} // namespace pallux
