#pragma once

#include <cstdint>
#include <optional>

#include "engine/frame/GlyphSlotFit.h"
#include "engine/frame/TerminalGlyphFallbackProvider.h"
#include "platform/text/TextFont.h"

namespace pallux {

// The row painter's names for the glyph fits: how one glyph is moved and scaled into its slot
// (`dx` and `dy` added to its pen position on the baseline, y down), and what the fits read of the
// view (its cell size and the normal font's ascent, descent and leading).
using PainterGlyphFit = GlyphSlotFit;
using PainterGlyphFitView = GlyphFitMetrics;

// The fit of a glyph in a slot of `columnWidth` cells, by the run's placement policy when it has
// one, else the fit of a wide character.
PainterGlyphFit painterSlotFit(const PainterGlyphFitView& view, const platform::TextFont& font,
                               uint32_t glyph, int64_t columnWidth,
                               const std::optional<TerminalGlyphPlacementPolicy>& policy);
// The fit of a glyph of a font other than the view's own that stands alone in one cell.
PainterGlyphFit painterFallbackFit(const PainterGlyphFitView& view, const platform::TextFont& font,
                                   uint32_t glyph);

} // namespace pallux
