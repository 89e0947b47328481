#include "engine/frame_qt/PainterGlyphFits.h"

namespace pallux {

// The painter's calls into glyph placement. Until the slot fits are wired in here, every glyph is
// drawn unscaled at its cell's origin.

PainterGlyphFit painterSlotFit(const PainterGlyphFitView&, const platform::TextFont&, uint32_t, int64_t,
                               const std::optional<TerminalGlyphPlacementPolicy>&) {
    return {};
}

PainterGlyphFit painterFallbackFit(const PainterGlyphFitView&, const platform::TextFont&, uint32_t) {
    return {};
}

} // namespace pallux
