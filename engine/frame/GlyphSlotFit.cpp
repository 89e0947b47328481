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
    const double cellH = view.cellSize->height;
    const FrameRect& ink = glyph.ink;
    double s = (cellW > 0 && glyph.advance > cellW) ? cellW / glyph.advance : 1;
    // Ink wider or taller than the cell shrinks it as well, so it can be kept inside the cell.
    if (ink.width > cellW && ink.width > 0) s = std::min(s, cellW / ink.width);
    if (ink.height > cellH && ink.height > 0) s = std::min(s, cellH / ink.height);
    return {0, 0, s, s};
}

RunFitKind runFitKind(bool hasPolicy, int64_t columnWidth, bool isViewFont) {
    if (hasPolicy) return RunFitKind::policy;
    if (columnWidth > 1) return RunFitKind::slot;
    if (columnWidth == 1 && !isViewFont) return RunFitKind::fallback;
    return RunFitKind::none;
}

namespace {

// Moves a fitted glyph so its scaled ink lies inside a slot `slotW` wide and one cell high, where
// the ink is no larger than the slot; ink larger than the slot keeps its fit.
GlyphSlotFit keptInSlot(const GlyphFitMetrics& view, const FrameRect& ink, double slotW, GlyphSlotFit fit) {
    if (!view.cellSize || !(ink.width > 0) || !(ink.height > 0)) return fit;
    const double cellH = view.cellSize->height;
    const double left = fit.dx + fit.scaleX * ink.x;
    const double right = left + fit.scaleX * ink.width;
    if (right - left <= slotW + 1e-9) {
        if (left < 0) fit.dx -= left;
        else if (right > slotW) fit.dx -= right - slotW;
    }
    const double top = baselineFromTop(view) + fit.dy + fit.scaleY * ink.y;
    const double bottom = top + fit.scaleY * ink.height;
    if (bottom - top <= cellH + 1e-9) {
        if (top < 0) fit.dy -= top;
        else if (bottom > cellH) fit.dy -= bottom - cellH;
    }
    return fit;
}

// Whether unfitted ink reaches outside a slot `slotW` wide and one cell high (by more than a
// rounding error).
bool inkLeavesSlot(const GlyphFitMetrics& view, const FrameRect& ink, double slotW) {
    if (!view.cellSize || !(ink.width > 0) || !(ink.height > 0)) return false;
    constexpr double tolerance = 0.01;
    const double top = baselineFromTop(view) + ink.y;
    return ink.x < -tolerance || ink.x + ink.width > slotW + tolerance || top < -tolerance ||
           top + ink.height > view.cellSize->height + tolerance;
}

// The glyphs [first, end) of one cell as one glyph: the union of their ink and the reach of their
// advances, relative to the first glyph's origin.
GlyphFitGlyph cellUnit(std::span<const RunGlyph> glyphs, size_t first, size_t end) {
    GlyphFitGlyph unit{0, {}};
    bool inked = false;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (size_t k = first; k < end; ++k) {
        const RunGlyph& g = glyphs[k];
        unit.advance = std::max(unit.advance, g.x + g.glyph.advance);
        const FrameRect& ink = g.glyph.ink;
        if (!(ink.width > 0) || !(ink.height > 0)) continue;
        const double x0 = g.x + ink.x, y0 = g.y + ink.y;
        const double x1 = x0 + ink.width, y1 = y0 + ink.height;
        if (!inked) {
            minX = x0, minY = y0, maxX = x1, maxY = y1;
            inked = true;
        } else {
            minX = std::min(minX, x0), minY = std::min(minY, y0);
            maxX = std::max(maxX, x1), maxY = std::max(maxY, y1);
        }
    }
    if (inked) unit.ink = {minX, minY, maxX - minX, maxY - minY};
    return unit;
}

} // namespace

RunGlyphFits fitRunGlyphs(const GlyphFitMetrics& view, std::span<const RunGlyph> glyphs,
                          int64_t sourceCellsUpperBound, int64_t columnWidth,
                          const std::optional<TerminalGlyphPlacementPolicy>& policy, bool isViewFont) {
    RunGlyphFits result;
    fitRunGlyphs(view, glyphs, sourceCellsUpperBound, columnWidth, policy, isViewFont, result);
    return result;
}

void fitRunGlyphs(const GlyphFitMetrics& view, std::span<const RunGlyph> glyphs, int64_t sourceCellsUpperBound,
                  int64_t columnWidth, const std::optional<TerminalGlyphPlacementPolicy>& policy, bool isViewFont,
                  RunGlyphFits& result) {
    result.scaled = false;
    result.kind = runFitKind(policy.has_value(), columnWidth, isViewFont);
    result.fits.assign(glyphs.size(), GlyphSlotFit::identity());
    const double slotW = view.cellSize ? view.cellSize->width * double(std::max<int64_t>(columnWidth, 1)) : 0;
    for (size_t first = 0; first < glyphs.size();) {
        size_t end = first + 1;
        while (end < glyphs.size() && glyphs[end].cellOrdinal == glyphs[first].cellOrdinal)
            ++end;
        const GlyphFitGlyph unit = end - first == 1 ? glyphs[first].glyph : cellUnit(glyphs, first, end);
        GlyphSlotFit fit;
        switch (result.kind) {
        case RunFitKind::policy:
            fit = glyphSlotFit(view, unit, columnWidth, *policy);
            break;
        case RunFitKind::slot:
            fit = keptInSlot(view, unit.ink, slotW, glyphSlotFit(view, unit, columnWidth));
            break;
        case RunFitKind::fallback: {
            const int64_t next = end < glyphs.size() ? glyphs[end].cellOrdinal : sourceCellsUpperBound;
            if (next == glyphs[first].cellOrdinal + 1)
                fit = keptInSlot(view, unit.ink, slotW, fallbackGlyphFit(view, unit));
            break;
        }
        case RunFitKind::none:
            // The view's own glyphs stay where shaping put them, unless their ink would reach
            // into the cells around them: then they shrink and move as a substitute's would.
            if (inkLeavesSlot(view, unit.ink, slotW))
                fit = keptInSlot(view, unit.ink, slotW, fallbackGlyphFit(view, unit));
            break;
        }
        // Each glyph scales about its own origin: its offset from the unit's origin scales too.
        for (size_t k = first; k < end; ++k) {
            GlyphSlotFit& own = result.fits[k];
            own = fit;
            own.dx += (fit.scaleX - 1) * glyphs[k].x;
            own.dy += (fit.scaleY - 1) * glyphs[k].y;
        }
        result.scaled = result.scaled || fit.isScaled();
        first = end;
    }
}

} // namespace pallux
