#pragma once

#include <optional>

#include "engine/frame/FontHandle.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/TerminalGlyphFallbackProvider.h"
#include "engine/screen/Attribute.h"

namespace pallux {

struct SnapshotRenderContext;

// An underline of a run: its colour and the engine's style (never `none`: an underlined cell
// without a style draws a single line).
struct SnapshotTextUnderline {
    FrameColor color;
    UnderlineStyle style = UnderlineStyle::single;

    bool operator==(const SnapshotTextUnderline&) const = default;
};

// How a run of text looks: everything the painters read from a run, resolved from the cells'
// attributes and the frame's context. Runs are always laid out left to right; visual order comes
// only from the row's bidi layout.
struct SnapshotTextAttributes {
    FontReference font;
    // The colour the glyphs are drawn in (after dim, link colour and minimum contrast).
    FrameColor foregroundColor;
    // The cell background (translucent alpha applied).
    FrameColor backgroundColor;
    // Box-drawing, block-element and powerline glyphs, whether geometry or from the font: the
    // foreground before the contrast adjustment. Absent in the caret's reduced set.
    std::optional<FrameColor> shapeColor;
    // The background after inverse is not the plain default background.
    bool explicitBackground = false;
    std::optional<SnapshotTextUnderline> underline;
    // Present when the text is crossed out.
    std::optional<FrameColor> strikethroughColor;
    // The selection fill of a selected run, painted in place of the background.
    std::optional<FrameColor> selectionBackgroundColor;
    // The placement of a run drawn with a host's fallback font.
    std::optional<TerminalGlyphPlacementPolicy> glyphPolicy;

    // The font compares by identity: runs that differ only in an equal font object stay apart.
    bool operator==(const SnapshotTextAttributes&) const = default;
};

// The reduced set of a cell drawn with the colours `foreground` and `background` (exchanged for an
// inverse cell), as the caret draws the cell under it: the font by the cell's bold and italic flags
// only, its underline and strike-through; no dim, contrast, link or shape colour.
SnapshotTextAttributes attributedValue(const Attribute& attribute, const FrameColor& foreground,
                                       const FrameColor& background, const SnapshotRenderContext& context);

} // namespace pallux
