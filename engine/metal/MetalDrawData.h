#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/metal/GpuBuffer.h"
#include "engine/metal/MetalRecords.h"

namespace pallux {

// The cell layers of one placed row, or of a whole frame when rows are gathered into one list
// set. They are drawn in this order: backgrounds, Powerline joins, grayscale glyphs, colour
// glyphs, decorations.
struct RowDrawData {
    std::vector<ColorCell> backgroundCells;
    std::vector<ColorCell> powerlineJoinCells;
    std::vector<TextCell> glyphCellsGray;
    std::vector<TextCell> glyphCellsColor;
    std::vector<ColorCell> decorationCells;

    bool empty() const {
        return backgroundCells.empty() && powerlineJoinCells.empty() && glyphCellsGray.empty() &&
               glyphCellsColor.empty() && decorationCells.empty();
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
