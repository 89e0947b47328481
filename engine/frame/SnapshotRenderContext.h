#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/emulation/TerminalLinkMatch.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/FrameFontSet.h"
#include "engine/frame/FrameGeometry.h"
#include "engine/frame/FrameViewState.h"
#include "engine/frame/TerminalGlyphFallbackProvider.h"
#include "engine/screen/BidiPresentationState.h"
#include "engine/screen/Position.h"

namespace pallux {

// The frame-wide state the rows are drawn with, built by each snapshot refresh under the terminal
// lock. Selection positions count rows from the top of the buffer.
struct SnapshotStyle {
    bool selectionActive = false;
    Position selectionStart;
    Position selectionEnd;
    bool selectionIsBlock = false;
    std::optional<std::vector<TerminalLinkMatch::RowRange>> linkHighlightRange;
    LinkHighlightMode linkHighlightMode = LinkHighlightMode::hover;
    bool commandActive = false;
    bool textBlinkVisible = true;
    bool enableOsc8Hyperlinks = true;

    bool hasSameValue(const SnapshotStyle& other) const { return *this == other; }
    bool operator==(const SnapshotStyle&) const = default;
};

// The appearance and the palette as native colours.
struct SnapshotNativeColors {
    FrameColor effectiveForegroundColor;
    FrameColor effectiveBackgroundColor;
    FrameColor selectedTextBackgroundColor;
    FrameColor selectedTextForegroundColor;
    FrameColor caretColor;
    FrameColor caretTextColor;
    std::optional<FrameColor> linkColor;
    std::optional<FrameColor> linkUnderlineColor;
    // One per entry of the terminal's palette, in order.
    std::vector<FrameColor> ansiColors;

    bool operator==(const SnapshotNativeColors&) const = default;
};

// What a row needs to find its selected columns.
struct SnapshotSelectionResolver {
    SnapshotStyle style;
    int64_t cols = 0;

    // The selected columns of a buffer row, none when it has none. A range ending on the last
    // column takes the last cell.
    std::optional<ColumnRange> columns(int64_t row) const;
};

// The drawing parameters of one frame: every drawing path takes a snapshot and one of these.
// `identity` changes with every input that changes how a cell looks (fonts, fallback provider, the
// colours, the palette, the colour options, the translucent alpha) and with nothing else, so caches
// keyed by it compare one integer per frame. It is only meaningful within one run of the program.
struct SnapshotRenderContext {
    FrameFontSet fonts;
    FrameSize cellDimension;
    FrameRect viewBounds;
    double renderingScale = 1;
    double imageScale = 1;
    MetalBufferingMode metalBufferingMode = MetalBufferingMode::perRowPersistent;
    bool fontSmoothing = true;
    bool antiAliasCustomBlockGlyphs = false;
    bool cursorHasFocus = true;
    FrameColor effectiveForegroundColor;
    FrameColor effectiveBackgroundColor;
    FrameColor selectedTextBackgroundColor;
    FrameColor selectedTextForegroundColor;
    FrameColor caretColor;
    FrameColor caretTextColor;
    std::optional<FrameColor> linkColor;
    std::optional<FrameColor> linkUnderlineColor;
    std::vector<FrameColor> ansiColors;
    SnapshotSelectionResolver selection;
    bool textBlinkVisible = true;
    std::optional<std::vector<TerminalLinkMatch::RowRange>> linkHighlightRange;
    LinkHighlightMode linkHighlightMode = LinkHighlightMode::hover;
    bool commandActive = false;
    bool customBlockGlyphs = true;
    bool enableOsc8Hyperlinks = true;
    bool useBrightColors = true;
    bool collapseBrightColorsToBase = false;
    double minimumContrastRatio = 1;
    std::optional<double> translucentCellBackgroundAlpha;
    FrameColor selectionFillColor;
    BidiHostPolicy bidiHostPolicy = BidiHostPolicy::respectTerminal;
    std::shared_ptr<const TerminalGlyphFallbackProvider> glyphFallbackProvider;
    int64_t cols = 0;
    uint64_t identity = 0;

    SnapshotRenderContext(const FrameViewState& viewState, const SnapshotStyle& style,
                          const SnapshotNativeColors& nativeColors, int64_t cols);
};

} // namespace pallux
