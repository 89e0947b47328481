#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/emulation/TerminalLinkMatch.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/FrameFontSet.h"
#include "engine/frame/FrameGeometry.h"
#include "engine/frame/TerminalGlyphFallbackProvider.h"
#include "engine/screen/BidiPresentationState.h"

namespace pallux {

// When a highlighted link is drawn as one: on hover, on hover with the command modifier, always, or
// always while the modifier is down.
enum class LinkHighlightMode : uint8_t { hover, hoverWithModifier, always, alwaysWithModifier };

// How the GPU renderer keeps its per-row data.
enum class MetalBufferingMode : uint8_t { perRowPersistent, perFrameAggregated };

// The view's colours for one frame, already resolved for its appearance and reverse-video state.
struct FrameAppearance {
    FrameColor effectiveForegroundColor;
    FrameColor effectiveBackgroundColor;
    FrameColor selectedTextBackgroundColor;
    FrameColor selectedTextForegroundColor;
    FrameColor caretColor;
    FrameColor caretTextColor;
    std::optional<FrameColor> linkColor;
    std::optional<FrameColor> linkUnderlineColor;

    bool operator==(const FrameAppearance&) const = default;
};

// Everything drawing needs from the view, captured once per frame on the main thread. The render
// side reads this and never the view.
struct FrameViewState {
    std::optional<std::vector<TerminalLinkMatch::RowRange>> linkHighlightRange;
    LinkHighlightMode linkHighlightMode = LinkHighlightMode::hover;
    bool commandActive = false;
    bool textBlinkVisible = true;
    bool notifyUpdateChanges = false;
    FrameFontSet fonts;
    FrameSize cellDimension;
    FrameRect viewBounds;
    double viewFrameHeight = 0;
    double renderingScale = 1;
    int64_t cellPixelWidth = 1;
    int64_t cellPixelHeight = 1;
    double imageScale = 1;
    MetalBufferingMode metalBufferingMode = MetalBufferingMode::perRowPersistent;
    bool fontSmoothing = true;
    bool antiAliasCustomBlockGlyphs = false;
    bool cursorHasFocus = true;
    FrameAppearance appearance;
    bool customBlockGlyphs = true;
    bool useBrightColors = true;
    bool collapseBrightColorsToBase = false;
    double minimumContrastRatio = 1;
    bool translucentCellBackgrounds = false;
    BidiHostPolicy bidiHostPolicy = BidiHostPolicy::respectTerminal;
    std::shared_ptr<const TerminalGlyphFallbackProvider> glyphFallbackProvider;

    // A cell's extent in device pixels: points x scale rounded half away from zero, at least 1;
    // INT64_MAX when that is not finite or does not fit.
    static int64_t cellPixelCount(double cellPoints, double scale);
};

// Pixels covered by `cells` cells of `cellPoints` points each at `scale`: each cell rounded to whole
// pixels (at least 1), the product saturating at INT64_MAX, the result at least 1.
int64_t terminalPixelCount(int64_t cells, double cellPoints, double scale);
// The device pixel under a point offset, clamped to 0 ..< pixelCount.
int64_t terminalDevicePixelIndex(double pointOffset, double scale, int64_t pixelCount);

} // namespace pallux
