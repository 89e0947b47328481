#pragma once

namespace pallux {

// Where a glyph goes in its slot: an offset added to its pen position on the baseline (points,
// y down: a positive dy moves the glyph down) and a scale about that position. The identity fit
// is (0, 0, 1, 1).
struct GlyphSlotFit {
    double dx = 0;
    double dy = 0;
    double scaleX = 1;
    double scaleY = 1;

    bool isScaled() const { return scaleX != 1 || scaleY != 1; }
    bool operator==(const GlyphSlotFit&) const = default;
};

} // namespace pallux
