#pragma once

#include <cstdint>
#include <optional>

#include "engine/frame/FrameGeometry.h"
#include "engine/frame/TerminalGlyphFallbackProvider.h"
#include "platform/text/TextFont.h"

namespace pallux {

// How one glyph is moved and scaled into its slot: `dx` and `dy` are added to its pen position on
// the baseline (y down), the scales apply about that origin.
struct PainterGlyphFit {
    double dx = 0;
    double dy = 0;
    double scaleX = 1;
    double scaleY = 1;

    bool isScaled() const { return scaleX != 1 || scaleY != 1; }
    bool operator==(const PainterGlyphFit&) const = default;
};

// What the fits read of the view: its cell size (absent before the font is measured) and the
// ascent, descent and leading of its normal font, which place the baseline.
struct PainterGlyphFitView {
    std::optional<FrameSize> cellSize;
    double ascent = 0;
    double descent = 0;
    double leading = 0;
};

// The fit of a glyph in a slot of `columnWidth` cells, by the run's placement policy when it has
// one, else the fit of a wide character.
PainterGlyphFit painterSlotFit(const PainterGlyphFitView& view, const platform::TextFont& font,
                               uint32_t glyph, int64_t columnWidth,
                               const std::optional<TerminalGlyphPlacementPolicy>& policy);
// The fit of a glyph of a font other than the view's own that stands alone in one cell.
PainterGlyphFit painterFallbackFit(const PainterGlyphFitView& view, const platform::TextFont& font,
                                   uint32_t glyph);

} // namespace pallux
