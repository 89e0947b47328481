#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/metal/GpuBuffer.h"
#include "engine/metal/MetalRecords.h"

namespace pallux {

// One picture as two textured triangles: six vertices in drawable pixels, drawn with the colour
// glyph pipeline from the picture's texture (premultiplied texels).
struct ImageDraw {
    uint32_t texture = 0;
    std::vector<GlyphVertex> vertices;
};

// A picture's vertices in a buffer the row keeps.
struct ImageDrawBuffer {
    uint32_t texture = 0;
    std::shared_ptr<GpuBuffer> buffer;
    size_t vertexCount = 0;
};

// A kitty image's texture and its size in texels.
struct KittyTextureRef {
    uint32_t name = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// The cell layers of one placed row, or of a whole frame when rows are gathered into one list
// set, with its pictures. They are drawn in this order: kitty placements under the backgrounds,
// backgrounds, kitty placements under the text, Powerline joins, grayscale glyphs, colour glyphs,
// decorations, placeholder pictures, kitty placements over the text, row pictures.
struct RowDrawData {
    std::vector<ColorCell> backgroundCells;
    std::vector<ColorCell> powerlineJoinCells;
    std::vector<TextCell> glyphCellsGray;
    std::vector<TextCell> glyphCellsColor;
    std::vector<ColorCell> decorationCells;
    std::vector<ImageDraw> belowBackgroundImageDraws;
    std::vector<ImageDraw> underImageDraws;
    std::vector<ImageDraw> placeholderImageDraws;
    std::vector<ImageDraw> overImageDraws;
    std::vector<ImageDraw> otherImageDraws;

    bool empty() const {
        return backgroundCells.empty() && powerlineJoinCells.empty() && glyphCellsGray.empty() &&
               glyphCellsColor.empty() && decorationCells.empty() && belowBackgroundImageDraws.empty() &&
               underImageDraws.empty() && placeholderImageDraws.empty() && overImageDraws.empty() &&
               otherImageDraws.empty();
    }
};

// A frame's layers gathered over all its rows.
using FrameDrawData = RowDrawData;

// One layer of one row in a buffer the row keeps between frames.
struct RowLayerBuffer {
    std::shared_ptr<GpuBuffer> buffer;
    size_t count = 0;
};

// The buffers of one row, layer by layer.
struct RowBuffers {
    RowLayerBuffer backgroundCells;
    RowLayerBuffer powerlineJoinCells;
    RowLayerBuffer glyphCellsGray;
    RowLayerBuffer glyphCellsColor;
    RowLayerBuffer decorationCells;
    std::vector<ImageDrawBuffer> belowBackgroundImageDraws;
    std::vector<ImageDrawBuffer> underImageDraws;
    std::vector<ImageDrawBuffer> placeholderImageDraws;
    std::vector<ImageDrawBuffer> overImageDraws;
    std::vector<ImageDrawBuffer> otherImageDraws;
};

// The rows of a frame whose rows keep their own buffers, in drawing order.
using RowDrawBuffers = std::vector<RowBuffers>;

// What one build of a frame produced: either per-row buffers or one gathered list set, and the
// cursor's free triangles.
struct DrawData {
    RowDrawBuffers rows;
    std::optional<FrameDrawData> frame;
    std::vector<ColorVertex> cursorColorVertices;
    std::vector<GlyphVertex> cursorGlyphVerticesGray;
    std::vector<GlyphVertex> cursorGlyphVerticesColor;
};

} // namespace pallux
