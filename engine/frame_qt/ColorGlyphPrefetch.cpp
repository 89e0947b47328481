/*
 * Goes through a span of rows ahead of painting and hands the render cache one batch of glyph
 * work. Each row not yet looked at in its current revision first passes a test of its scalars,
 * then is laid out into segments and shaped, and the glyphs of its runs become image or coverage
 * requests. The requests of all rows gather in member vectors that are emptied before the walk and
 * again after the batch, so a call must not be entered while another is under way.
 */
#include "engine/frame_qt/ColorGlyphPrefetch.h"

#include <algorithm>
#include <span>

#include "engine/frame_qt/GlyphFitting.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "engine/screen/CellArena.h"
#include "engine/screen/PackedCell.h"
#include "platform/unicode/EmojiProperties.h"

namespace pallux {

namespace {

// Whether a cell holding these scalars may be drawn from a colour font: some of them are emoji,
// by default pictures or pictures with a selector, or text that only a colour font may have. The
// digits, "#" and "*" count only in a cluster (a keycap).
bool scalarsMayBePicture(std::span<const uint32_t> scalars) {
    // A lone "1" is below 0x80 in a span of one and is passed over without a lookup; in the keycap
    // 1, U+FE0F, U+20E3 the span has three scalars, so the same "1" is looked up.
    for (const uint32_t scalar : scalars)
        if ((scalar >= 0x80 || scalars.size() > 1) && platform::Emoji::hasEmoji(char32_t(scalar))) return true;
    return false;
}

} // namespace

// A true result only costs shaping the row, while a false one leaves its pictures to be made
// during painting, so doubtful cells count as true.
bool ColorGlyphPrefetch::mayDrawPictures(const TerminalSnapshot::Row& row) {
    const CellArena* arena = row.line().arena().get();
    for (const PackedCell cell : row.line().cells()) {
        if (cell.kind() == PackedCell::scalar) {
            const uint32_t scalar = cell.content();
            if (scalarsMayBePicture(std::span(&scalar, 1))) return true;
        } else if (cell.kind() == PackedCell::grapheme) {
            const CellArena::Scalars* scalars = arena ? arena->grapheme(cell.content()) : nullptr;
            // A cluster whose scalars can't be found, for want of an arena or an entry in it,
            // counts as a possible picture.
            if (!scalars || scalarsMayBePicture(*scalars)) return true;
        }
    }
    // These characters are tested one scalar at a time, so ASCII among them never counts, even
    // beside a selector.
    for (const auto& [column, characters] : row.resolvedCharacters())
        for (const char32_t scalar : characters) {
            const auto value = uint32_t(scalar);
            if (scalarsMayBePicture(std::span(&value, 1))) return true;
        }
    return false;
}

bool ColorGlyphPrefetch::mayNeedFallback(const TerminalSnapshot::Row& row, const platform::TextFont& font) {
    // ASCII is taken as present without asking the font, so plain text rows pass without glyph
    // lookups.
    const auto lacks = [&](uint32_t scalar) { return scalar >= 0x80 && !font.hasGlyph(char32_t(scalar)); };
    const CellArena* arena = row.line().arena().get();
    for (const PackedCell cell : row.line().cells()) {
        if (cell.kind() == PackedCell::scalar) {
            if (lacks(cell.content())) return true;
        } else if (cell.kind() == PackedCell::grapheme) {
            const CellArena::Scalars* scalars = arena ? arena->grapheme(cell.content()) : nullptr;
            if (!scalars || std::any_of(scalars->begin(), scalars->end(), lacks)) return true;
        }
    }
    for (const auto& [column, characters] : row.resolvedCharacters())
        for (const char32_t scalar : characters)
            if (lacks(uint32_t(scalar))) return true;
    return false;
}

void ColorGlyphPrefetch::collectCoverage(const ViewLineSegment& segment, const ShapedSegmentRun& run,
                                         const SnapshotRenderContext& context, const CoverageTarget& target,
                                         CoreGraphicsRenderCache& renderCache) {
    // The painter's own choice (TerminalContentPainter::paintRun): glyphs under a scale that
    // differs between the axes, colour pictures and large glyphs go through the painter.
    const platform::ShapedRun& shaped = run.shaped;
    // The limit is on device size: a 20 pixel font at backing scale 2 gives 40 and goes on, a 25
    // pixel one gives 50 and is left out.
    if (shaped.glyphs.empty() || !shaped.font || shaped.font->isColorBitmap() ||
        shaped.font->pixelSize() * target.backingScale > 48)
        return;
    glyphCellOrdinals(segment, shaped, ordinals_);
    const ViewLineRun& source = segment.runs[run.attributeRun];
    const std::optional<TerminalGlyphPlacementPolicy> policy =
        source.attributes ? source.attributes->glyphPolicy : std::nullopt;
    const RunGlyphFits& fits = renderCache.runGlyphFits(
        shaped, ordinals_, segment.cellOrdinals(int64_t(shaped.start), int64_t(shaped.length)),
        segment.columnWidth, policy, context.fonts, target.fitMetrics, singleFits_, runFits_, runGlyphs_);
    // One glyph with unequal scales drops the whole run, not just that glyph.
    if (fits.scaled)
        for (const GlyphSlotFit& fit : fits.fits)
            if (fit.scaleX != fit.scaleY) return;
    GlyphCoverageCache& coverages = renderCache.glyphCoverage();
    for (size_t k = 0; k < shaped.glyphs.size(); ++k) {
        // Glyphs beyond the end of the fits are taken at their own size.
        const GlyphSlotFit fit = k < fits.fits.size() ? fits.fits[k] : GlyphSlotFit::identity();
        platform::TextFontRef font = shaped.font;
        // A uniformly scaled glyph is requested from a font of the scaled size: 14 pixels at a fit
        // of 0.5 asks for 7. If no such font comes back, the run's font stays.
        if (fits.scaled && fit.scaleX != 1)
            if (platform::TextFontRef scaled = renderCache.scaledFonts().at(font, font->pixelSize() * fit.scaleX))
                font = std::move(scaled);
        const uint32_t glyph = shaped.glyphs[k].glyph;
        // The request takes over the font reference, which keeps a scaled font alive until the
        // batch is made.
        if (!coverages.contains(font.get(), glyph, target.deviceScale))
            coverageRequests_.push_back({std::move(font), glyph, target.deviceScale});
    }
}

void ColorGlyphPrefetch::collect(const platform::ShapedRun& run) {
    if (!run.font || !run.font->isColorBitmap()) return;
    for (const platform::ShapedGlyph& glyph : run.glyphs) {
        if (!run.font->needsColorGlyphImage(glyph.glyph)) continue;
        const platform::TextFont::ColorGlyphRequest request{run.font.get(), glyph.glyph};
        // A picture repeated in the frame is requested once; font and glyph must both match.
        const bool asked = std::any_of(requests_.begin(), requests_.end(), [&](const auto& r) {
            return r.glyph == request.glyph && r.font == request.font;
        });
        if (asked) continue;
        requests_.push_back(request);
        // The request holds a bare pointer, so the font is kept here. Only the last entry is
        // compared, so fonts that alternate may be listed more than once, which just holds another
        // reference.
        if (requestFonts_.empty() || requestFonts_.back() != run.font) requestFonts_.push_back(run.font);
    }
}

void ColorGlyphPrefetch::prefetch(const TerminalSnapshot& snapshot, int64_t startRow, int64_t endRow,
                                  const SnapshotRenderContext& context, const FontReference& normalFont,
                                  SnapshotTextBuilder& textBuilder, CoreGraphicsRenderCache& renderCache,
                                  const CoverageTarget* coverage) {
    // Comes before the check of `enabled`, so the cache's frame ends even with prefetching off.
    renderCache.endFrame();
    if (!enabled) return;
    // Zero stands for a call without coverage, so a later call with one at scale 2 forgets the
    // rows and looks at them again for their grey-scale glyphs.
    const double scale = coverage ? coverage->deviceScale : 0;
    if (lookedFont_ != normalFont.get() || !(lookedCell_ == context.cellDimension) || lookedScale_ != scale ||
        looked_.size() >= rowMemoryLimit) {
        looked_.clear();
        lookedFont_ = normalFont.get();
        lookedCell_ = context.cellDimension;
        lookedScale_ = scale;
    }
    requests_.clear();
    requestFonts_.clear();
    coverageRequests_.clear();
    const platform::TextFontRef& normalText = TextFontHandle::textFontOf(normalFont);
    const auto& rows = snapshot.rows();
    for (int64_t f = std::max(startRow, snapshot.firstRow()); f <= endRow; ++f) {
        const int64_t index = f - snapshot.firstRow();
        if (index >= int64_t(rows.size())) break;
        const TerminalSnapshot::Row* row = rows[size_t(index)].get();
        if (!row) continue;
        // The revision is stored before the row is tested, so rows that turn out to need nothing
        // are also skipped until they change.
        const auto [seen, added] = looked_.try_emplace(row, row->revision());
        if (!added && seen->second == row->revision()) continue;
        seen->second = row->revision();
        // Glyphs of transformed rows go through the painter.
        const bool coverageOfRow = coverage && row->line().renderMode() == BufferLine::RenderLineMode::single;
        // A transformed row can still get here for its pictures; only its coverages are left out.
        if (!mayDrawPictures(*row) && !(coverageOfRow && normalText && mayNeedFallback(*row, *normalText)))
            continue;
        ++rowsShaped_;
        textBuilder.buildAttributedString(*row, f, context, info_);
        for (const ViewLineSegment& segment : info_.segments) {
            if (segment.text.empty()) continue;
            // Kept for the rows, which then find it shaped.
            const ShapedSegmentLineRef line = renderCache.line(segment, normalFont);
            for (const ShapedSegmentRun& run : line->runs) {
                collect(run.shaped);
                if (coverageOfRow) collectCoverage(segment, run, context, *coverage, renderCache);
            }
            renderCache.keepForFrame(segment, normalFont, line);
        }
    }
    // Colour images and coverages in one batch: the images, which take longest, go first.
    const std::span<const platform::TextFont::ColorGlyphRequest> images(requests_);
    // Each call of the function makes the single image at its index, so the images can be shared
    // out one by one. `images` views `requests_`, which therefore must not change before the batch
    // is done.
    renderCache.glyphCoverage().makeAhead(coverageRequests_, images.size(), [images](size_t i) {
        platform::TextFont::makeColorGlyphImages(images.subspan(i, 1));
    });
    requests_.clear();
    requestFonts_.clear();
    coverageRequests_.clear();
}

} // namespace pallux
