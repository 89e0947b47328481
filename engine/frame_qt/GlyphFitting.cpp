/*
 * Measures glyphs through their font, has the fitting rules choose a scale for each, and paints
 * shaped runs at those scales. The ordinals from glyphCellOrdinals tell fitShapedRun which glyphs
 * share a cell, and the fits it fills in go to drawFittedGlyphs. Ordinals, fits and positions are
 * matched to glyphs by index alone, so they must stay in the run's order. Where a function comes
 * in two forms, the one with output parameters does the work and lets the caller reuse its
 * vectors.
 */
#include "engine/frame_qt/GlyphFitting.h"

#include <QGlyphRun>
#include <QPainter>
#include <QRectF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/frame_qt/TextFontHandle.h"

namespace pallux {

GlyphFitGlyph glyphFitGlyph(const platform::TextFont& font, uint32_t glyph) {
    if (font.isColorBitmap()) {
        // Fitted by the pixels its image holds, which is what gets drawn: the font's tables give
        // the bitmap's whole box, whose margins the font engine does not draw to the same scale.
        // The advance is taken as the ink with equal margins, so centring by it centres the picture.
        const QRectF ink = font.colorGlyphImage(glyph).rect;
        // Ink at x = 2 and 10 wide gives an advance of 2 * 2 + 10 = 14, whose middle, 7, is also
        // the middle of the ink. Ink starting left of the origin counts as having no margin, so
        // the advance is never less than the ink's width.
        return {std::max(0.0, 2 * ink.x()) + ink.width(), FrameRect{ink.x(), ink.y(), ink.width(), ink.height()}};
    }
    const QRectF ink = font.inkBounds(glyph);
    return {font.advance(glyph), FrameRect{ink.x(), ink.y(), ink.width(), ink.height()}};
}

GlyphSlotFit glyphSlotFit(const GlyphFitMetrics& view, const platform::TextFont& font, uint32_t glyph,
                          int64_t columnWidth) {
    return glyphSlotFit(view, glyphFitGlyph(font, glyph), columnWidth);
}

GlyphSlotFit glyphSlotFit(const GlyphFitMetrics& view, const platform::TextFont& font, uint32_t glyph,
                          int64_t columnWidth, const TerminalGlyphPlacementPolicy& policy) {
    return glyphSlotFit(view, glyphFitGlyph(font, glyph), columnWidth, policy);
}

GlyphSlotFit fallbackGlyphFit(const GlyphFitMetrics& view, const platform::TextFont& font, uint32_t glyph) {
    return fallbackGlyphFit(view, glyphFitGlyph(font, glyph));
}

// Compares with isSameFont rather than by pointer, so another handle to the same font still
// counts. A member that yields no text font is passed over.
bool isPrimaryFont(const FrameFontSet& viewFonts, const platform::TextFont& font) {
    for (const FontReference* member :
         {&viewFonts.normal(), &viewFonts.bold(), &viewFonts.italic(), &viewFonts.boldItalic()}) {
        const platform::TextFontRef own = TextFontHandle::textFont(*member);
        if (own && own->isSameFont(font)) return true;
    }
    return false;
}

RunGlyphFits fitShapedRun(const GlyphFitMetrics& view, const FrameFontSet& viewFonts,
                          const platform::ShapedRun& run, std::span<const int64_t> glyphCellOrdinals,
                          int64_t sourceCellsUpperBound, int64_t columnWidth,
                          const std::optional<TerminalGlyphPlacementPolicy>& policy) {
    RunGlyphFits result;
    std::vector<RunGlyph> glyphs;
    fitShapedRun(view, viewFonts, run, glyphCellOrdinals, sourceCellsUpperBound, columnWidth, policy, result, glyphs);
    return result;
}

// `glyphs` is scratch space: it is refilled for a run that has a font and left as it was for one
// that has none.
void fitShapedRun(const GlyphFitMetrics& view, const FrameFontSet& viewFonts, const platform::ShapedRun& run,
                  std::span<const int64_t> glyphCellOrdinals, int64_t sourceCellsUpperBound, int64_t columnWidth,
                  const std::optional<TerminalGlyphPlacementPolicy>& policy, RunGlyphFits& result,
                  std::vector<RunGlyph>& glyphs) {
    const bool viewFont = !run.font || isPrimaryFont(viewFonts, *run.font);
    // Without a font there is nothing to measure. Each glyph still gets an identity fit, so that
    // indexing the fits by glyph holds.
    if (!run.font) {
        result.kind = RunFitKind::none;
        result.scaled = false;
        result.fits.assign(run.glyphs.size(), GlyphSlotFit::identity());
        return;
    }
    glyphs.clear();
    size_t cellStart = 0;
    for (size_t k = 0; k < run.glyphs.size(); ++k) {
        // A list shorter than the run repeats its last ordinal: {0, 1} for four glyphs reads as 0,
        // 1, 1, 1. An empty list puts the whole run in cell 0.
        const int64_t ordinal = k < glyphCellOrdinals.size() ? glyphCellOrdinals[k]
                                : glyphCellOrdinals.empty()  ? 0
                                                             : glyphCellOrdinals.back();
        // A cell begins wherever the ordinal differs from the previous glyph's. The test for k ==
        // 0 must come first, since back() on the still empty vector is undefined.
        if (k == 0 || ordinal != glyphs.back().cellOrdinal) cellStart = k;
        const platform::ShapedGlyph& g = run.glyphs[k];
        const platform::ShapedGlyph& base = run.glyphs[cellStart];
        // Offsets are taken from the first glyph of the same cell: glyphs at x = 20 and 23 sharing
        // a cell get 0 and 3.
        glyphs.push_back({glyphFitGlyph(*run.font, g.glyph), ordinal, g.x - base.x, g.y - base.y});
    }
    fitRunGlyphs(view, glyphs, sourceCellsUpperBound, columnWidth, policy, viewFont, result);
}

std::vector<int64_t> glyphCellOrdinals(const ViewLineSegment& segment, const platform::ShapedRun& run) {
    std::vector<int64_t> ordinals;
    glyphCellOrdinals(segment, run, ordinals);
    return ordinals;
}

void glyphCellOrdinals(const ViewLineSegment& segment, const platform::ShapedRun& run,
                       std::vector<int64_t>& ordinals) {
    const std::vector<int64_t>& map = segment.utf16ToCellOrdinal;
    ordinals.clear();
    ordinals.reserve(run.glyphs.size());
    for (const platform::ShapedGlyph& glyph : run.glyphs) {
        // The cluster indexes the segment's UTF-16 map. One past the end takes the last entry:
        // with {0, 0, 1}, clusters 2 and 5 both give 1.
        const int64_t ordinal = glyph.cluster < map.size() ? map[glyph.cluster]
                                : map.empty()              ? 0
                                                           : map.back();
        ordinals.push_back(std::max<int64_t>(ordinal, 0));
    }
}

// Rounds each point in device space and maps it back. Under a plain scale of 2, x = 3.3 becomes
// 6.6, rounds to 7 and returns as 3.5. A transform without an inverse leaves the points untouched.
void snapToDevicePixels(const QPainter& painter, std::span<QPointF> points) {
    const QTransform toDevice = painter.deviceTransform();
    bool invertible = false;
    const QTransform fromDevice = toDevice.inverted(&invertible);
    if (!invertible) return;
    for (QPointF& p : points) {
        const QPointF device = toDevice.map(p);
        p = fromDevice.map(QPointF(std::round(device.x()), std::round(device.y())));
    }
}

namespace {

// The glyphs are read where they lie, not copied: one glyph run object serves every draw of the
// thread, so a draw allocates nothing.
void drawGlyphs(QPainter& painter, const QRawFont& font, const quint32* glyphs, const QPointF* positions,
                size_t count) {
    thread_local QGlyphRun run;
    // Let go of the font between draws, so the run never outlives a font engine.
    thread_local const QRawFont noFont;
    run.setRawFont(font);
    run.setRawData(glyphs, positions, int(count));
    painter.drawGlyphRun(QPointF(0, 0), run);
    // The run holds only pointers to the caller's arrays, some of them locals of drawFittedGlyphs,
    // so they must be dropped before returning.
    run.setRawData(nullptr, nullptr, 0);
    run.setRawFont(noFont);
}

// A colour bitmap glyph as an image, scaled about its origin by the fit.
void drawColorGlyph(QPainter& painter, const platform::TextFont& font, uint32_t glyph, QPointF origin,
                    const GlyphSlotFit& fit) {
    const platform::ColorGlyphImage image = font.colorGlyphImage(glyph);
    if (image.image.isNull()) return;
    const QRectF& r = image.rect;
    // The image's offset is scaled along with its size, which keeps the origin fixed: with origin
    // x = 10, offset 2, width 10 and scale 0.5, the target starts at 11 and is 5 wide.
    const QRectF target(origin.x() + r.x() * fit.scaleX, origin.y() + r.y() * fit.scaleY, r.width() * fit.scaleX,
                        r.height() * fit.scaleY);
    // The hint goes back by hand: saving the painter's state would allocate a state of its own.
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    if (!smooth) painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image.image);
    if (!smooth) painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

} // namespace

platform::TextFontRef ScaledFontCache::at(const platform::TextFontRef& font, double pixelSize) {
    if (!font) return nullptr;
    const auto key = std::make_pair(font.get(), pixelSize);
    if (auto found = fonts_.find(key); found != fonts_.end()) return found->second.scaled;
    // A full cache is emptied as a whole. Sizes match only when exactly equal, so slightly
    // different ones take separate entries.
    if (fonts_.size() >= limit) fonts_.clear();
    platform::TextFontRef scaled = font->withPixelSize(pixelSize);
    // The source font is stored beside the scaled one because the key has only its address, which
    // a later font could otherwise reuse.
    fonts_.emplace(key, Entry{font, scaled});
    return scaled;
}

void drawFittedGlyphs(QPainter& painter, const platform::TextFontRef& font, std::span<const uint32_t> glyphs,
                      std::span<const QPointF> positions, const RunGlyphFits& fits, ScaledFontCache* scaledFonts) {
    if (!font || glyphs.empty()) return;
    const size_t count = std::min(glyphs.size(), positions.size());
    if (font->isColorBitmap()) {
        // Never through the font engine at another size or under a scale: its scaling of colour
        // bitmaps overruns its buffers. The glyph's stored bitmap is scaled as an image instead.
        for (size_t k = 0; k < count; ++k)
            drawColorGlyph(painter, *font, glyphs[k], positions[k],
                           k < fits.fits.size() ? fits.fits[k] : GlyphSlotFit::identity());
        return;
    }
    // With nothing scaled, the run goes out in a single call and the individual fits are not read.
    if (!fits.scaled) {
        drawGlyphs(painter, font->rawFont(), glyphs.data(), positions.data(), count);
        return;
    }
    for (size_t k = 0; k < count; ++k) {
        const GlyphSlotFit fit = k < fits.fits.size() ? fits.fits[k] : GlyphSlotFit::identity();
        const quint32 glyph = glyphs[k];
        // Unequal scales can't be expressed as a pixel size, so the painter is transformed
        // instead. Translating before scaling keeps the position itself unscaled; in the other
        // order, x = 40 at scale 0.5 would land at 20.
        if (fit.scaleX != fit.scaleY) {
            painter.save();
            painter.translate(positions[k]);
            painter.scale(fit.scaleX, fit.scaleY);
            const QPointF origin(0, 0);
            drawGlyphs(painter, font->rawFont(), &glyph, &origin, 1);
            painter.restore();
        } else if (fit.scaleX != 1) {
            // An equal scale becomes a font size: 12 pixels at 0.75 are drawn with a 9-pixel font.
            const double size = font->pixelSize() * fit.scaleX;
            const platform::TextFontRef scaled = scaledFonts ? scaledFonts->at(font, size) : font->withPixelSize(size);
            // If no font comes back for that size, the glyph is drawn unscaled rather than
            // dropped.
            drawGlyphs(painter, scaled ? scaled->rawFont() : font->rawFont(), &glyph, &positions[k], 1);
        } else {
            drawGlyphs(painter, font->rawFont(), &glyph, &positions[k], 1);
        }
    }
}

} // namespace pallux
