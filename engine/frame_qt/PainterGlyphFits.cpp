/*
 * Forwards requests for a single glyph's fit to the shared fit functions, adding only the choice
 * between two overloads.
 */
#include "engine/frame_qt/PainterGlyphFits.h"

#include "engine/frame_qt/GlyphFitting.h"

namespace pallux {

PainterGlyphFit painterSlotFit(const PainterGlyphFitView& view, const platform::TextFont& font,
                               uint32_t glyph, int64_t columnWidth,
                               const std::optional<TerminalGlyphPlacementPolicy>& policy) {
    // The policy is dereferenced only when present; an empty one selects the overload without it.
    return policy ? glyphSlotFit(view, font, glyph, columnWidth, *policy)
                  : glyphSlotFit(view, font, glyph, columnWidth);
}

PainterGlyphFit painterFallbackFit(const PainterGlyphFitView& view, const platform::TextFont& font,
                                   uint32_t glyph) {
    // No policy reaches this fit, so a run that has one needs painterSlotFit.
    return fallbackGlyphFit(view, font, glyph);
}

} // namespace pallux
