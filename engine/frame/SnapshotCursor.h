#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/frame/FontHandle.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/SnapshotTextAttributes.h"
#include "engine/frame/TerminalGlyphFallbackProvider.h"
#include "engine/screen/Attribute.h"
#include "engine/screen/BufferLine.h"

namespace pallux {

struct SnapshotRenderContext;

// The character drawn in the caret with a host's fallback font when the provider handles its base
// scalar and the attributes' font has no glyph for it; `attributes` is left alone otherwise.
void applyCaretGlyphFallback(const std::u32string& character, SnapshotTextAttributes& attributes,
                             const SnapshotRenderContext& context);

// What the caret draws for the cell under it.
struct CaretRenderData {
    // The cell's scalar (0 for an empty cell or a background-only blank); a cluster's first scalar.
    int32_t code = 0;
    // 1 normal, 2 wide, 0 the right half of a wide character.
    int8_t width = 1;
    Attribute cellAttribute;
    std::u32string character = U" ";
    // The cell's text attributes inside the caret: the caret's colours as the cell's own.
    SnapshotTextAttributes attributes;
    FrameColor cursorColor;
    FrameColor textColor;
    bool textBlinkVisible = true;
    bool customBlockGlyphs = true;
    FontReference normalFont;

    bool operator==(const CaretRenderData&) const = default;
};

// The cursor of one frame: where it stands and what it covers.
struct SnapshotCursor {
    // The buffer row: y + yBase.
    int64_t absoluteRow = 0;
    // absoluteRow - yDisp; outside the screen while the view is scrolled away.
    int64_t screenRow = 0;
    // The column clamped to the line's cells.
    int64_t logicalCol = 0;
    // Where the cell is drawn after bidi reordering.
    int64_t visualCol = 0;
    // 2 on a wide cell, else 1.
    int64_t columnWidth = 1;
    BufferLine::RenderLineMode renderMode = BufferLine::RenderLineMode::single;
    bool hidden = false;
    CaretRenderData renderData;

    bool operator==(const SnapshotCursor&) const = default;
};

} // namespace pallux
