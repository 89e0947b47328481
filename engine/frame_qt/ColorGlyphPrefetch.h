#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/frame/FontHandle.h"
#include "engine/frame/FrameGeometry.h"
#include "engine/frame/SnapshotRenderContext.h"
#include "engine/frame/SnapshotTextBuilder.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/frame/ViewLineInfo.h"
#include "engine/frame_qt/CoreGraphicsRenderCache.h"
#include "platform/text/TextFont.h"

namespace pallux {

// Makes the images of the colour glyphs a frame's rows are about to draw before the rows are
// painted: each new emoji's stored bitmap takes a while to decode, and a screen of new ones
// decoded one after another, while the rows are painted, stalls the frame. Here the rows are
// shaped first, as the painter will shape them, and the images none has made yet are made a few
// at once on the worker threads; the painter then finds them ready and draws the same pixels.
//
// Where the painter blends grey-scale glyphs straight into an image's pixels, the coverages of the
// glyphs of such rows that are not kept yet are made the same way, a few at once on the worker
// threads: a screen of new characters from a fallback font has hundreds of glyphs to rasterize.
//
// Only rows with emoji in their cells, or with characters the view's normal font lacks, are
// shaped, and a row is looked at once until it changes or the view's font, cell or scale does.
// Used on the painting thread; kept by the view's render cache.
class ColorGlyphPrefetch {
public:
    // How the painter draws grey-scale glyphs into an image: the image's device scale, the view's
    // backing scale and the fits' metrics.
    struct CoverageTarget {
        double deviceScale = 1;
        double backingScale = 1;
        GlyphFitMetrics fitMetrics;
    };

    // The rows from `startRow` to `endRow` (absolute, both included), with the fonts of `context`
    // and `normalFont` for runs without one, as the painter draws them; with `coverage`, the
    // coverages of their grey-scale glyphs as well.
    void prefetch(const TerminalSnapshot& snapshot, int64_t startRow, int64_t endRow,
                  const SnapshotRenderContext& context, const FontReference& normalFont,
                  SnapshotTextBuilder& textBuilder, CoreGraphicsRenderCache& renderCache,
                  const CoverageTarget* coverage = nullptr);

    // Off, the painter makes each image where it first draws it.
    bool enabled = true;
    // How many rows were shaped here so far (rows passed over do not count).
    uint64_t rowsShaped() const { return rowsShaped_; }

    // Rows remembered as looked at before they are all forgotten.
    static constexpr size_t rowMemoryLimit = 4096;

private:
    // Whether a row may hold a cell drawn from a colour font.
    static bool mayDrawPictures(const TerminalSnapshot::Row& row);
    // Whether a row may hold a character that `font` lacks.
    static bool mayNeedFallback(const TerminalSnapshot::Row& row, const platform::TextFont& font);
    void collect(const platform::ShapedRun& run);
    // The coverages the painter will take for the run's glyphs, where it blends them itself.
    void collectCoverage(const ViewLineSegment& segment, const ShapedSegmentRun& run,
                         const SnapshotRenderContext& context, const CoverageTarget& target,
                         CoreGraphicsRenderCache& renderCache);

    // Each row looked at, by its revision then, for the font and cell they were looked at with.
    std::unordered_map<const TerminalSnapshot::Row*, uint64_t> looked_;
    const FontHandle* lookedFont_ = nullptr;
    FrameSize lookedCell_;
    double lookedScale_ = 0;
    ViewLineInfo info_;
    std::vector<platform::TextFont::ColorGlyphRequest> requests_;
    // The fonts the requests read, kept alive until their images are made.
    std::vector<platform::TextFontRef> requestFonts_;
    std::vector<GlyphCoverageCache::Request> coverageRequests_;
    std::vector<int64_t> ordinals_;
    RunGlyphFits singleFits_;
    RunGlyphFits runFits_;
    std::vector<RunGlyph> runGlyphs_;
    uint64_t rowsShaped_ = 0;
};

} // namespace pallux
