#include "engine/frame/GlyphSlotFit.h"

#include <algorithm>
#include <cmath>

namespace pallux {

// The fits are usually stated with y growing upward; here y grows downward, converted once: an ink
// rectangle's y is its top edge (negative above the baseline), so the vertical centre of the ink
// is y + h / 2 below the origin, and a dy moves the glyph down. Putting a box's centre c (relative
// to the glyph origin, scaled by s) on a point p of the cell gives dy = p - baseline - s * c.

GlyphFitMetrics GlyphFitMetrics::of(const FrameFontSet& fonts, std::optional<FrameSize> cellSize) {
    GlyphFitMetrics metrics;
    if (cellSize && cellSize->width > 0 && cellSize->height > 0) metrics.cellSize = cellSize;
    if (const FontReference& normal = fonts.normal()) {
        metrics.ascent = normal->ascent();
        metrics.descent = normal->descent();
        metrics.leading = normal->leading();
    }
    return metrics;
}

double cellBaselineOffset(double ascent, double descent, double leading, double cellHeight) {
    const double free = std::max(cellHeight - std::ceil(ascent + descent + leading), 0.0);
    return std::ceil(descent + leading) + std::floor(free / 2);
}

double GlyphFitMetrics::baselineOffset() const {
    return cellBaselineOffset(ascent, descent, leading, cellSize ? cellSize->height : 0);
}

namespace {

// The distance from the cell's top edge down to the baseline.
double baselineFromTop(const GlyphFitMetrics& view) {
    return view.cellSize->height - view.baselineOffset();
}

} // namespace

GlyphSlotFit glyphSlotFit(const GlyphFitMetrics& view, const GlyphFitGlyph& glyph, int64_t columnWidth) {
    if (!view.cellSize || columnWidth < 2 || !(glyph.advance > 0)) return GlyphSlotFit::identity();
    const double cellH = view.cellSize->height;
    const double slotW = view.cellSize->width * double(columnWidth);
    const FrameRect& ink = glyph.ink;
    if ((ink.width > slotW || ink.height > cellH) && ink.width > 0 && ink.height > 0) {
        const double s = std::max(std::min({slotW / ink.width, cellH / ink.height, 1.0}), 0.1);
        const double dx = (slotW - glyph.advance * s) / 2;
        // The scaled ink's centre on the cell's middle.
        const double dy = cellH / 2 - baselineFromTop(view) - s * (ink.y + ink.height / 2);
        return {dx, dy, s, s};
    }
    return {(slotW - glyph.advance) / 2, 0, 1, 1};
}

GlyphSlotFit glyphSlotFit(const GlyphFitMetrics& view, const GlyphFitGlyph& glyph, int64_t columnWidth,
                          const TerminalGlyphPlacementPolicy& policy) {
    const FrameRect& ink = glyph.ink;
    if (!view.cellSize || !(ink.width > 0) || !(ink.height > 0)) return GlyphSlotFit::identity();
    const double cellW = view.cellSize->width;
    const double cellH = view.cellSize->height;
    const int64_t cols =
        policy.maximumCellWidth ? std::min(*policy.maximumCellWidth, columnWidth) : columnWidth;
    const int64_t slotCols = std::max<int64_t>(cols, 1);

    // Padding is in fractions of one cell, whatever the slot's width.
    const double padL = cellW * policy.padding.left;
    const double padR = cellW * policy.padding.right;
    const double padT = cellH * policy.padding.top;
    const double padB = cellH * policy.padding.bottom;
    const double availW = std::max(cellW * double(slotCols) - padL - padR, 1.0);
    const double availH = std::max(cellH - padT - padB, 1.0);

    // A grouped glyph fits its whole group's box, rebuilt from where its ink sits in it.
    FrameRect box = ink;
    if (policy.placement == TerminalGlyphPlacementPolicy::Placement::grouped && policy.relativeBounds &&
        policy.relativeBounds->width > 0 && policy.relativeBounds->height > 0) {
        const FrameRect& r = *policy.relativeBounds;
        box.width = ink.width / r.width;
        box.height = ink.height / r.height;
        box.x = ink.x - box.width * r.x;
        box.y = ink.y - box.height * r.y;
    }

    double scaleX = 1;
    double scaleY = 1;
    switch (policy.placement) {
    case TerminalGlyphPlacementPolicy::Placement::stretch:
        scaleX = availW / box.width;
        scaleY = availH / box.height;
        break;
    case TerminalGlyphPlacementPolicy::Placement::cover:
        scaleX = scaleY = std::max(std::min(availW / box.width, availH / box.height), 0.1);
        break;
    case TerminalGlyphPlacementPolicy::Placement::icon:
    case TerminalGlyphPlacementPolicy::Placement::explicitWidth:
    case TerminalGlyphPlacementPolicy::Placement::grouped: {
        // A one-cell icon is never taller than the text's ascent.
        const double limitH = (cols < 2 && view.ascent > 0 && view.ascent < availH) ? view.ascent : availH;
        scaleX = scaleY = std::max(std::min({availW / box.width, limitH / box.height, 1.0}), 0.1);
        break;
    }
    }

    // The scaled box centred in the padded area of the slot. The area's middle is measured up from
    // the bottom padding, which keeps its place when the padding leaves less than a point.
    const double dx = padL + (availW - scaleX * box.width) / 2 - scaleX * box.x;
    const double middle = cellH - padB - availH / 2;
    const double dy = middle - baselineFromTop(view) - scaleY * (box.y + box.height / 2);
    return {dx, dy, scaleX, scaleY};
}

GlyphSlotFit fallbackGlyphFit(const GlyphFitMetrics& view, const GlyphFitGlyph& glyph) {
    if (!view.cellSize) return GlyphSlotFit::identity();
    const double cellW = view.cellSize->width;
    const double s = (cellW > 0 && glyph.advance > cellW) ? cellW / glyph.advance : 1;
    return {0, 0, s, s};
}

RunFitKind runFitKind(bool hasPolicy, int64_t columnWidth, bool isViewFont) {
    if (hasPolicy) return RunFitKind::policy;
    if (columnWidth > 1) return RunFitKind::slot;
    if (columnWidth == 1 && !isViewFont) return RunFitKind::fallback;
    return RunFitKind::none;
}

RunGlyphFits fitRunGlyphs(const GlyphFitMetrics& view, std::span<const RunGlyph> glyphs,
                          int64_t sourceCellsUpperBound, int64_t columnWidth,
                          const std::optional<TerminalGlyphPlacementPolicy>& policy, bool isViewFont) {
    RunGlyphFits result;
    result.kind = runFitKind(policy.has_value(), columnWidth, isViewFont);
    result.fits.assign(glyphs.size(), GlyphSlotFit::identity());
    if (result.kind == RunFitKind::none) return result;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const RunGlyph& g = glyphs[k];
        GlyphSlotFit& fit = result.fits[k];
        switch (result.kind) {
        case RunFitKind::policy:
            fit = glyphSlotFit(view, g.glyph, columnWidth, *policy);
            break;
        case RunFitKind::slot:
            fit = glyphSlotFit(view, g.glyph, columnWidth);
            break;
        case RunFitKind::fallback: {
            const bool firstOfCell = k == 0 || glyphs[k - 1].cellOrdinal != g.cellOrdinal;
            const int64_t next = k + 1 < glyphs.size() ? glyphs[k + 1].cellOrdinal : sourceCellsUpperBound;
            if (firstOfCell && next == g.cellOrdinal + 1) fit = fallbackGlyphFit(view, g.glyph);
            break;
        }
        case RunFitKind::none:
            break;
        }
        result.scaled = result.scaled || fit.isScaled();
    }
    return result;
}

} // namespace pallux
