#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/frame/FrameFontSet.h"
#include "engine/frame/FrameGeometry.h"
#include "engine/frame/TerminalGlyphFallbackProvider.h"

namespace pallux {

// How one glyph is moved and scaled to sit in its slot (one or more cells wide, one cell high).
// The offsets are added to the glyph's pen position on the baseline, in points, y down; the scales
// apply about the glyph's origin.
struct GlyphSlotFit {
    double dx = 0;
    double dy = 0;
    double scaleX = 1;
    double scaleY = 1;

    static constexpr GlyphSlotFit identity() { return {}; }
    bool isScaled() const { return scaleX != 1 || scaleY != 1; }
    bool operator==(const GlyphSlotFit&) const = default;
};

// One glyph as the fits see it, in its own font: its advance width and its ink rectangle relative
// to its origin on the baseline (y down, so the ink of a letter above the baseline has a negative y).
struct GlyphFitGlyph {
    double advance = 0;
    FrameRect ink;
};

// What the fits read from the view: its cell size (none before the font was measured) and the
// vertical metrics of its normal font, which place the text baseline in the cell.
struct GlyphFitMetrics {
    std::optional<FrameSize> cellSize;
    double ascent = 0;
    double descent = 0;
    double leading = 0;

    // The normal font's ascent, descent and leading; no cell size when `cellSize` is none or not
    // positive.
    static GlyphFitMetrics of(const FrameFontSet& fonts, std::optional<FrameSize> cellSize);

    // The height of the text baseline above the cell's bottom edge: the descent and leading rounded
    // up, plus half the height the font leaves free in the cell, rounded down.
    double baselineOffset() const;
};

// The height of the text baseline above the bottom edge of a cell `cellHeight` high, for a font of
// these metrics: the descent and leading rounded up, plus half the height left free, rounded down.
double cellBaselineOffset(double ascent, double descent, double leading, double cellHeight);

// The fit of a glyph in a slot of `columnWidth` cells: the identity for a one-cell slot; a glyph
// whose ink overflows the slot is scaled down (not below 0.1) and centred on the slot's middle;
// one that fits is only centred horizontally by its advance.
GlyphSlotFit glyphSlotFit(const GlyphFitMetrics& view, const GlyphFitGlyph& glyph, int64_t columnWidth);

// The fit a host's placement policy asks for, in a slot of `columnWidth` cells (or fewer, when the
// policy caps the width).
GlyphSlotFit glyphSlotFit(const GlyphFitMetrics& view, const GlyphFitGlyph& glyph, int64_t columnWidth,
                          const TerminalGlyphPlacementPolicy& policy);

// A glyph of a substitute font in one cell: scaled down uniformly when its advance is wider than
// the cell, never moved.
GlyphSlotFit fallbackGlyphFit(const GlyphFitMetrics& view, const GlyphFitGlyph& glyph);

// Which fit the glyphs of a run get.
enum class RunFitKind : uint8_t {
    // Drawn where shaping put them, unless their ink would leave their cells.
    none,
    // The run carries a placement policy: every glyph gets the policy fit.
    policy,
    // A run of wide cells: every glyph gets the slot fit.
    slot,
    // A one-cell run in a font that is none of the view's four: glyphs alone in their cells get
    // the fallback fit.
    fallback,
};

RunFitKind runFitKind(bool hasPolicy, int64_t columnWidth, bool isViewFont);

// One glyph of a run to fit: its metrics, the ordinal (within the segment) of its cell, and its
// shaped origin relative to the first glyph of that cell (a mark's place over its base), y down.
struct RunGlyph {
    GlyphFitGlyph glyph;
    int64_t cellOrdinal = 0;
    double x = 0;
    double y = 0;
};

// The fits of a run's glyphs, one per glyph in order; `scaled` when any of them scales.
struct RunGlyphFits {
    RunFitKind kind = RunFitKind::none;
    std::vector<GlyphSlotFit> fits;
    bool scaled = false;
};

// Fits every glyph of a run of a segment whose cells are `columnWidth` columns wide. The glyphs of
// one cell (a base with its marks, a character with its selector) are fitted as one unit: their
// joint ink is fitted and every glyph moves and scales with it, so marks stay over their base.
// Slot and fallback fits also keep the unit's ink inside its cells. For the fallback fit a cell's
// glyphs count only when the next glyph (for the last one: `sourceCellsUpperBound`, the end of the
// run's cells) belongs to the next cell, so a glyph drawn for several cells is left alone.
RunGlyphFits fitRunGlyphs(const GlyphFitMetrics& view, std::span<const RunGlyph> glyphs,
                          int64_t sourceCellsUpperBound, int64_t columnWidth,
                          const std::optional<TerminalGlyphPlacementPolicy>& policy, bool isViewFont);
// The same into `result`, whose storage is reused.
void fitRunGlyphs(const GlyphFitMetrics& view, std::span<const RunGlyph> glyphs, int64_t sourceCellsUpperBound,
                  int64_t columnWidth, const std::optional<TerminalGlyphPlacementPolicy>& policy, bool isViewFont,
                  RunGlyphFits& result);

} // namespace pallux
