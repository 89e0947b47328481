#pragma once

#include <QPointF>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "engine/frame/FrameFontSet.h"
#include "engine/frame/GlyphSlotFit.h"
#include "engine/frame/ViewLineInfo.h"
#include "platform/text/TextFont.h"
#include "platform/text/TextShaping.h"

class QPainter;

namespace pallux {

// The fits of glyphs of the text layer's fonts, for the row painter and the caret.

// A glyph's advance and ink in its font at the font's size.
GlyphFitGlyph glyphFitGlyph(const platform::TextFont& font, uint32_t glyph);

GlyphSlotFit glyphSlotFit(const GlyphFitMetrics& view, const platform::TextFont& font, uint32_t glyph,
                          int64_t columnWidth);
GlyphSlotFit glyphSlotFit(const GlyphFitMetrics& view, const platform::TextFont& font, uint32_t glyph,
                          int64_t columnWidth, const TerminalGlyphPlacementPolicy& policy);
GlyphSlotFit fallbackGlyphFit(const GlyphFitMetrics& view, const platform::TextFont& font, uint32_t glyph);

// Whether `font` is one of the view's four fonts, tried normal, bold, italic, bold-italic.
bool isPrimaryFont(const FrameFontSet& viewFonts, const platform::TextFont& font);

// The fits of a shaped run's glyphs in a segment whose cells are `columnWidth` columns wide:
// `glyphCellOrdinals` holds each glyph's cell ordinal in the segment (one per glyph of the run),
// `sourceCellsUpperBound` the end of the cells the run covers and `policy` the run's placement
// policy. A run in a font that is not one of `viewFonts` (a substitute for characters they lack)
// gets the fallback fit in one-column segments.
RunGlyphFits fitShapedRun(const GlyphFitMetrics& view, const FrameFontSet& viewFonts,
                          const platform::ShapedRun& run, std::span<const int64_t> glyphCellOrdinals,
                          int64_t sourceCellsUpperBound, int64_t columnWidth,
                          const std::optional<TerminalGlyphPlacementPolicy>& policy);
// The same into `result`, with `glyphs` as the storage of the glyphs to fit; both are reused.
void fitShapedRun(const GlyphFitMetrics& view, const FrameFontSet& viewFonts, const platform::ShapedRun& run,
                  std::span<const int64_t> glyphCellOrdinals, int64_t sourceCellsUpperBound, int64_t columnWidth,
                  const std::optional<TerminalGlyphPlacementPolicy>& policy, RunGlyphFits& result,
                  std::vector<RunGlyph>& glyphs);

// The cell ordinal, within `segment`, of each glyph of `run` (shaped from the segment's text): the
// ordinal-map entry at the glyph's cluster, the map's last entry for a cluster past its end, 0 for
// an empty map.
std::vector<int64_t> glyphCellOrdinals(const ViewLineSegment& segment, const platform::ShapedRun& run);
// The same into `ordinals`, whose storage is reused.
void glyphCellOrdinals(const ViewLineSegment& segment, const platform::ShapedRun& run,
                       std::vector<int64_t>& ordinals);

// Moves each point to the nearest whole device pixel of the painter's current transform, so glyphs
// are not blurred between pixels; under a transform that cannot be inverted the points stay.
void snapToDevicePixels(const QPainter& painter, std::span<QPointF> points);

// Draws `glyphs` of `font` at `positions` (their final origins on the baseline, fits and pixel
// snapping already applied) in the painter's current pen colour. Without scaled fits the run is one
// glyph run; otherwise each glyph is drawn alone: a uniform scale with the font at the scaled size,
// a scale that differs between the axes through a transform about the glyph's origin. A uniform
// scale that leaves the font no size draws the glyph unscaled. Glyphs of a colour bitmap font are
// drawn as their stored images, scaled into place by the fit.
// With `scaledFonts`, a font at a scaled size is taken from there instead of being made afresh.
class ScaledFontCache;
void drawFittedGlyphs(QPainter& painter, const platform::TextFontRef& font, std::span<const uint32_t> glyphs,
                      std::span<const QPointF> positions, const RunGlyphFits& fits,
                      ScaledFontCache* scaledFonts = nullptr);

// Fonts at the sizes that scaled fits ask for, so that each is made once and its glyphs are
// rasterized once, not at every draw. Emptied whole when full; used on one thread.
class ScaledFontCache {
public:
    static constexpr size_t limit = 512;

    // `font` at `pixelSize`; null when the size is not positive.
    platform::TextFontRef at(const platform::TextFontRef& font, double pixelSize);
    size_t count() const { return fonts_.size(); }

private:
    struct Entry {
        platform::TextFontRef base; // keeps the key's font alive
        platform::TextFontRef scaled;
    };
    std::map<std::pair<const platform::TextFont*, double>, Entry> fonts_;
};

} // namespace pallux
