#include "engine/frame_qt/TerminalContentPainter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/frame_qt/GeometryGlyphPainter.h"
#include "engine/frame_qt/GlyphFitting.h"
#include "engine/frame_qt/TextFontHandle.h"

namespace pallux {

namespace {

// Thickness of a decoration line in points: the font's thickness on whole device pixels, never
// thinner than half a point.
double decorationThickness(double scale, double fontThickness) {
    return std::max(0.5, std::round(scale * fontThickness) / scale);
}

} // namespace

TerminalContentPainter::TerminalContentPainter(const TerminalPainterHost& host,
                                               SnapshotTextBuilder& textBuilder,
                                               CoreGraphicsRenderCache& renderCache)
    : host_(host), textBuilder_(textBuilder), renderCache_(renderCache) {}

double TerminalContentPainter::baselineOffset(double ascent, double descent, double leading,
                                              double cellHeight) {
    return cellBaselineOffset(ascent, descent, leading, cellHeight);
}

void TerminalContentPainter::drawTerminalContents(QPainter& painter, const FrameRect& dirtyRect,
                                                  TerminalSnapshot& snapshot) {
    const std::optional<FrameSize> cell = host_.cellDimension();
    if (!cell || !(cell->height > 0) || !(cell->width > 0)) return;
    if (const auto& stored = snapshot.renderContext()) {
        paintRows(painter, snapshot, *stored, dirtyRect);
        return;
    }
    const FrameViewState viewState = host_.frameViewState();
    const SnapshotNativeColors nativeColors = snapshot.nativeColors(viewState.appearance);
    const SnapshotRenderContext context(viewState, snapshot.style(), nativeColors, snapshot.cols());
    paintRows(painter, snapshot, context, dirtyRect);
}

void TerminalContentPainter::paintRows(QPainter& painter, const TerminalSnapshot& snapshot,
                                       const SnapshotRenderContext& context, const FrameRect& dirtyRect) {
    const std::optional<FrameSize> cell = host_.cellDimension();
    if (!cell || !(cell->height > 0) || !(cell->width > 0)) return;
    cell_ = *cell;
    scale_ = host_.backingScaleFactor() > 0 ? host_.backingScaleFactor() : 1;
    // The baseline and the glyph fits come from the context the frame was prepared with, whose
    // fonts the rows' runs carry.
    fitMetrics_ = GlyphFitMetrics::of(context.fonts, context.cellDimension);
    baselineOffset_ = fitMetrics_.baselineOffset();
    images_.beginDraw(snapshot, host_.kittyPlacementImageCache(), cell_, scale_);

    // Rows under the dirty rectangle; a rectangle that ends on a line's top edge includes that line.
    const int64_t startRow = snapshot.yDisp() + int64_t(std::trunc(dirtyRect.minY() / cell_.height));
    const int64_t endRow = snapshot.yDisp() + int64_t(std::trunc(dirtyRect.maxY() / cell_.height));

    // Nothing is drawn outside the dirty rectangle, whatever the rows it touches reach.
    const QRectF dirty(dirtyRect.x, dirtyRect.y, dirtyRect.width, dirtyRect.height);
    painter.save();
    painter.setClipRect(dirty, Qt::IntersectClip);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(dirty, Qt::transparent);
    painter.restore();
    if (context.translucentCellBackgroundAlpha) {
        painter.fillRect(dirty, renderCache_.color(context.effectiveBackgroundColor));
    } else if (const std::optional<FrameColor> layer = host_.layerBackgroundColor()) {
        painter.fillRect(dirty, renderCache_.color(*layer));
    }

    const auto& rows = snapshot.rows();
    for (int64_t f = startRow; f <= endRow; ++f) {
        if (f < 0 || f < snapshot.firstRow()) continue;
        const int64_t index = f - snapshot.firstRow();
        if (index >= int64_t(rows.size()) || !rows[size_t(index)]) continue;
        // Screen line L spans y = cellH x L to cellH x (L + 1), y down.
        const double lineTop = cell_.height * double(f - snapshot.yDisp());
        paintRow(painter, *rows[size_t(index)], f, lineTop, context, dirtyRect);
    }

    // The strip below the last whole line, filled only with an opaque background.
    const FrameSize bounds = host_.boundsSize();
    const double leftover = std::fmod(bounds.height, cell_.height);
    const QRectF strip(0, bounds.height - leftover, bounds.width, leftover);
    if (leftover > 0 && strip.intersects(dirty) && context.effectiveBackgroundColor.alpha >= 1)
        painter.fillRect(strip, renderCache_.color(context.effectiveBackgroundColor));
    painter.restore();
}

void TerminalContentPainter::paintRow(QPainter& painter, const TerminalSnapshot::Row& row,
                                      int64_t absoluteRow, double lineTop,
                                      const SnapshotRenderContext& context, const FrameRect& dirtyRect) {
    using Mode = BufferLine::RenderLineMode;
    const Mode renderMode = row.line().renderMode();
    // Whatever a row changes (transform, clip, hints, pen) ends with the row.
    painter.save();
    if (renderMode == Mode::doubledTop || renderMode == Mode::doubledDown) {
        // Twice the size about the row's top edge (the upper halves show) or its bottom edge (the
        // lower halves show), within the row's own strip of the dirty rectangle.
        painter.setClipRect(QRectF(dirtyRect.x, lineTop, dirtyRect.width, cell_.height), Qt::IntersectClip);
        const double a = renderMode == Mode::doubledTop ? lineTop : lineTop + cell_.height;
        painter.translate(0, a);
        painter.scale(2, 2);
        painter.translate(0, -a);
    } else if (renderMode == Mode::doubleWidth) {
        painter.scale(2, 1);
    }
    transformedRow_ = renderMode != Mode::single;

    const ViewLineInfo info = textBuilder_.buildAttributedString(row, absoluteRow, context);
    const FontReference& normalFont =
        context.fonts.normal() ? context.fonts.normal() : host_.fontSet().normal();

    // The row's segments with their shaped lines, in storage kept from the rows before.
    size_t preparedCount = 0;
    for (const ViewLineSegment& segment : info.segments) {
        if (segment.text.empty()) continue;
        if (preparedCount == prepared_.size()) prepared_.emplace_back();
        PreparedSegment& p = prepared_[preparedCount++];
        p.segment = &segment;
        p.line = renderCache_.line(segment, normalFont);
        p.runs.clear();
        for (const ShapedSegmentRun& shaped : p.line->runs) {
            const SnapshotTextAttributes* attributes = segment.runs[shaped.attributeRun].attributes.get();
            PreparedRun& run = p.runs.emplace_back();
            run.run = &shaped;
            run.font = shaped.font;
            run.attributes = attributes;
            run.sourceCells =
                segment.cellOrdinals(int64_t(shaped.shaped.start), int64_t(shaped.shaped.length));
            if (attributes) {
                run.foregroundColor = attributes->foregroundColor;
                run.backgroundColor = attributes->selectionBackgroundColor
                                          ? *attributes->selectionBackgroundColor
                                          : attributes->backgroundColor;
                run.hasExplicitBackground =
                    attributes->selectionBackgroundColor.has_value() || attributes->explicitBackground;
                run.glyphPolicy = attributes->glyphPolicy;
                run.hasDecorations =
                    attributes->underline.has_value() || attributes->strikethroughColor.has_value();
            }
        }
    }
    const std::span<const PreparedSegment> prepared(prepared_.data(), preparedCount);

    images_.drawKittyPlacements(painter, absoluteRow, lineTop, KittyGraphicsRenderLayer::belowBackgrounds);

    // Backgrounds: whole cells, not anti-aliased; in translucent mode the cell's colour replaces
    // what is below it, alpha included.
    // The hint is set only where it differs, and the composition mode put back by hand: each
    // change of the painter's state costs the raster engine work beyond the change itself.
    if (painter.testRenderHint(QPainter::Antialiasing)) painter.setRenderHint(QPainter::Antialiasing, false);
    const QPainter::CompositionMode composition = painter.compositionMode();
    if (context.translucentCellBackgroundAlpha) painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Neighbouring runs of one colour are filled as one rectangle.
    for (const PreparedSegment& segment : prepared) {
        const double column = double(segment.segment->column);
        const double w = double(segment.segment->columnWidth);
        std::optional<FrameColor> color;
        int64_t from = 0;
        int64_t to = 0;
        const auto fill = [&] {
            if (color)
                painter.fillRect(QRectF(cell_.width * (column + w * double(from)), lineTop,
                                        cell_.width * w * double(to - from), cell_.height),
                                 renderCache_.color(*color));
            color.reset();
        };
        for (const PreparedRun& run : segment.runs) {
            const int64_t n = run.sourceCells.upperBound - run.sourceCells.lowerBound;
            if (!run.hasExplicitBackground || !run.backgroundColor || n * segment.segment->columnWidth <= 0) {
                fill();
                continue;
            }
            if (color && *color == *run.backgroundColor && run.sourceCells.lowerBound == to) {
                to = run.sourceCells.upperBound;
                continue;
            }
            fill();
            color = run.backgroundColor;
            from = run.sourceCells.lowerBound;
            to = run.sourceCells.upperBound;
        }
        fill();
    }
    if (context.translucentCellBackgroundAlpha) painter.setCompositionMode(composition);
    images_.drawKittyPlacements(painter, absoluteRow, lineTop, KittyGraphicsRenderLayer::belowText);

    // Cells drawn by geometry, each kind with hints of its own that end with it.
    const GeometryGlyphMetrics metrics{cell_, scale_, normalFont ? normalFont->underlineThickness() : 0,
                                       context.antiAliasCustomBlockGlyphs};
    const QPointF lineOrigin(0, lineTop);
    if (!info.boxDrawings.empty()) {
        painter.save();
        drawBoxDrawings(info.boxDrawings, lineOrigin, painter, metrics);
        painter.restore();
    }
    if (!info.blockElements.empty()) {
        painter.save();
        drawBlockElements(info.blockElements, lineOrigin, painter, metrics);
        painter.restore();
    }
    if (!info.powerlineGlyphs.empty()) {
        painter.save();
        drawPowerlineGlyphs(info.powerlineGlyphs, lineOrigin, renderMode, painter, metrics);
        painter.restore();
    }

    // Glyphs, anti-aliased (paintRun turns the shape hint on for the glyphs it affects). Qt draws
    // text in grey-scale into any device and has no separate smoothing of glyph edges, so the
    // view's font-smoothing switch changes nothing here.
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const PreparedSegment& segment : prepared)
        for (const PreparedRun& run : segment.runs)
            paintRun(painter, segment, run, lineTop, context);

    // Pictures over the text: placeholder cells, the top kitty layer, then the row's strips.
    images_.drawKittyPlaceholders(painter, info.kittyPlaceholders, lineTop);
    images_.drawKittyPlacements(painter, absoluteRow, lineTop, KittyGraphicsRenderLayer::aboveText);
    images_.drawRowImages(painter, info.images, lineTop);

    // The shaped lines go back to the cache, or away; the storage stays for the next row.
    for (PreparedSegment& segment : prepared_)
        segment.line.reset();
    painter.restore();
}

void TerminalContentPainter::paintRun(QPainter& painter, const PreparedSegment& segment,
                                      const PreparedRun& run, double lineTop,
                                      const SnapshotRenderContext& context) {
    const platform::ShapedRun& shaped = run.run->shaped;
    const std::vector<platform::ShapedGlyph>& glyphs = shaped.glyphs;
    const ViewLineSegment& s = *segment.segment;
    const double c = double(s.column);
    const int64_t w = s.columnWidth;
    // Baseline of the row, y down: the baseline offset is measured up from the cell's bottom edge.
    const double baseline = lineTop + cell_.height - baselineOffset_;

    // A run without glyphs (none could be shaped) draws none, but keeps its cells and decorations.
    if (!glyphs.empty() && shaped.font) {
        // Each glyph starts at its own cell's left edge; later glyphs of the same cell keep their
        // shaping offset from the cell's first glyph.
        const size_t count = glyphs.size();
        glyphCellOrdinals(s, shaped, glyphOrdinals_);
        const std::vector<int64_t>& ordinals = glyphOrdinals_;
        glyphIndexes_.resize(count);
        glyphPositions_.resize(count);
        double cellStartX = 0;
        for (size_t k = 0; k < count; ++k) {
            const bool firstOfCell = k == 0 || ordinals[k] != ordinals[k - 1];
            if (firstOfCell) cellStartX = glyphs[k].x;
            const double delta = firstOfCell ? 0 : glyphs[k].x - cellStartX;
            glyphIndexes_[k] = glyphs[k].glyph;
            glyphPositions_[k] =
                QPointF(cell_.width * (c + double(ordinals[k] * w)) + delta, baseline + glyphs[k].y);
        }

        const RunGlyphFits& fits = fitsOfRun(segment, run, context);
        for (size_t k = 0; k < count; ++k)
            glyphPositions_[k] += QPointF(fits.fits[k].dx, fits.fits[k].dy);
        snapToDevicePixels(painter, glyphPositions_);

        // The raster engine draws unscaled glyphs from its glyph cache whatever the painter's
        // anti-aliasing hint says; the hint matters only where a glyph is scaled, is a colour
        // picture, is too large for the cache or is transformed with its row. Turning the hint
        // on and off is not free (the engine recomputes its clip), so it changes only for those.
        const bool smooth = fits.scaled || shaped.font->isColorBitmap() || transformedRow_ ||
                            shaped.font->pixelSize() * scale_ > 48;
        if (painter.testRenderHint(QPainter::Antialiasing) != smooth)
            painter.setRenderHint(QPainter::Antialiasing, smooth);
        // Text takes only the pen's colour: a run underlined in its text colour draws its glyphs
        // with the underline's pen, so the line that follows needs no change of pen.
        const QColor color =
            renderCache_.color(run.foregroundColor ? *run.foregroundColor : context.effectiveForegroundColor);
        const QPen* underline = run.hasDecorations && run.attributes ? solidUnderlinePen(*run.attributes) : nullptr;
        painter.setPen(underline && underline->color() == color ? *underline : renderCache_.pen(color, 1, CoreGraphicsRenderCache::PenKind::text));
        drawFittedGlyphs(painter, shaped.font, glyphIndexes_, glyphPositions_, fits, &renderCache_.scaledFonts());
    }

    // Decorations right after the run's glyphs, so the next run's glyphs cover them; one cell at a
    // time from the cells' unfitted, unsnapped origins.
    if (run.hasDecorations && run.attributes) {
        decorationCells_.clear();
        const double y = baseline + (glyphs.empty() ? 0 : glyphs.front().y);
        for (int64_t i = run.sourceCells.lowerBound; i < run.sourceCells.upperBound; ++i)
            decorationCells_.emplace_back(cell_.width * (c + double(i * w)), y);
        drawRunAttributes(*run.attributes, decorationCells_, std::ceil(cell_.width * double(w)), painter);
    }
}

const RunGlyphFits& TerminalContentPainter::fitsOfRun(const PreparedSegment& segment, const PreparedRun& run,
                                                      const SnapshotRenderContext& context) {
    const platform::ShapedRun& shaped = run.run->shaped;
    const int64_t w = segment.segment->columnWidth;
    const bool singleGlyph = shaped.glyphs.size() == 1 && !run.glyphPolicy &&
                             run.sourceCells.upperBound - run.sourceCells.lowerBound == 1;
    if (!singleGlyph) {
        runFits_ = fitShapedRun(fitMetrics_, context.fonts, shaped, glyphOrdinals_, run.sourceCells.upperBound,
                                w, run.glyphPolicy);
        return runFits_;
    }
    // A fit depends on the glyph's font and whether that is one of the view's fonts, and on the
    // cell: the render cache makes its fits again when the fonts or the cell change.
    const uint32_t glyph = shaped.glyphs.front().glyph;
    GlyphSlotFit fit;
    if (const GlyphSlotFit* kept =
            renderCache_.keptGlyphFit(shaped.font.get(), glyph, w, context.fonts.normal().get(), fitMetrics_)) {
        fit = *kept;
    } else {
        fit = fitShapedRun(fitMetrics_, context.fonts, shaped, glyphOrdinals_, run.sourceCells.upperBound, w,
                           std::nullopt)
                  .fits.front();
        renderCache_.keepGlyphFit(shaped.font, glyph, w, fit);
    }
    singleFits_.fits.resize(1);
    singleFits_.fits.front() = fit;
    singleFits_.scaled = fit.isScaled();
    return singleFits_;
}

double TerminalContentPainter::underlineThickness() const {
    const double scale = host_.backingScaleFactor() > 0 ? host_.backingScaleFactor() : 1;
    const FontReference& normal = host_.fontSet().normal();
    return decorationThickness(scale, normal ? normal->underlineThickness() : 0);
}

const QPen* TerminalContentPainter::solidUnderlinePen(const SnapshotTextAttributes& attributes) {
    if (!attributes.underline || (attributes.underline->style != UnderlineStyle::single &&
                                  attributes.underline->style != UnderlineStyle::double_))
        return nullptr;
    return &renderCache_.pen(renderCache_.color(attributes.underline->color), underlineThickness(),
                              CoreGraphicsRenderCache::PenKind::solidLine);
}


void TerminalContentPainter::drawRunAttributes(const SnapshotTextAttributes& attributes,
                                               std::span<const QPointF> glyphPositions, double cellWidth,
                                               QPainter& painter) {
    // The lines are drawn without anti-aliasing; the painter's hint and pen are what they were after.
    const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    const QPen previousPen = painter.pen();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const double scale = host_.backingScaleFactor() > 0 ? host_.backingScaleFactor() : 1;
    const FontReference& normal = host_.fontSet().normal();

    // Cells that touch on one baseline, as spans from the first one's left edge to the last one's
    // right edge: a solid line along them draws the same pixels as one line per cell.
    const auto forEachSpan = [&](auto&& draw) {
        for (size_t first = 0; first < glyphPositions.size();) {
            size_t last = first;
            while (last + 1 < glyphPositions.size() && glyphPositions[last + 1].y() == glyphPositions[first].y() &&
                   glyphPositions[last + 1].x() >= glyphPositions[last].x() &&
                   glyphPositions[last + 1].x() <= glyphPositions[last].x() + cellWidth)
                ++last;
            draw(glyphPositions[first].x(), glyphPositions[last].x() + cellWidth, glyphPositions[first].y());
            first = last + 1;
        }
    };

    // The attribute sets always carry the decoration colours (the text colour when the cell names
    // none), so the view's native colours are never needed as a fallback here.
    // Font metrics measure up from the baseline; here y grows down, so a position p above the
    // baseline lies at y - p.
    if (attributes.underline) {
        const QColor color = renderCache_.color(attributes.underline->color);
        const double pos = normal ? normal->underlinePosition() : 0;
        const double t = underlineThickness();
        const double t1 = std::max(1.0, t);
        switch (attributes.underline->style) {
        case UnderlineStyle::none:
            break;
        case UnderlineStyle::single:
            painter.setPen(renderCache_.pen(color, t, CoreGraphicsRenderCache::PenKind::solidLine));
            forEachSpan([&](double x0, double x1, double base) {
                painter.drawLine(QPointF(x0, base - pos), QPointF(x1, base - pos));
            });
            break;
        case UnderlineStyle::double_:
            painter.setPen(renderCache_.pen(color, t, CoreGraphicsRenderCache::PenKind::solidLine));
            forEachSpan([&](double x0, double x1, double base) {
                const double y = base - pos;
                painter.drawLine(QPointF(x0, y), QPointF(x1, y));
                // The second line lies T + 1 points below the first.
                const double y2 = y + (t + 1);
                painter.drawLine(QPointF(x0, y2), QPointF(x1, y2));
            });
            break;
        case UnderlineStyle::curly: {
            // Amplitude T1, wavelength max(4, 4T), a vertex every T1 points; restarts at every
            // cell. The wave's upward swing is a smaller y here.
            const QPen& pen = renderCache_.pen(color, t, CoreGraphicsRenderCache::PenKind::solidLine);
            const double wavelength = std::max(4.0, 4 * t);
            for (const QPointF& p : glyphPositions) {
                const double y = p.y() - pos;
                QPainterPath wave(QPointF(p.x(), y));
                for (double x = p.x(); x <= p.x() + cellWidth; x += t1)
                    wave.lineTo(x, y - t1 * std::sin((x - p.x()) / wavelength * 2 * std::numbers::pi));
                painter.strokePath(wave, pen);
            }
            break;
        }
        case UnderlineStyle::dotted:
        case UnderlineStyle::dashed:
            // The pattern restarts at every cell.
            painter.setPen(renderCache_.pen(color, t,
                                          attributes.underline->style == UnderlineStyle::dotted
                                              ? CoreGraphicsRenderCache::PenKind::dottedLine
                                              : CoreGraphicsRenderCache::PenKind::dashedLine));
            for (const QPointF& p : glyphPositions) {
                const double y = p.y() - pos;
                painter.drawLine(QPointF(p.x(), y), QPointF(p.x() + cellWidth, y));
            }
            break;
        }
    }

    if (attributes.strikethroughColor) {
        const QColor color = renderCache_.color(*attributes.strikethroughColor);
        const FontReference& font = attributes.font ? attributes.font : normal;
        const auto* handle = font ? dynamic_cast<const TextFontHandle*>(font.get()) : nullptr;
        const double t = decorationThickness(scale, font ? font->underlineThickness() : 0);
        const double xHeight = handle ? handle->xHeight() : 0;
        const double off = (xHeight + t) / 2;
        painter.setPen(renderCache_.pen(color, t, CoreGraphicsRenderCache::PenKind::solidLine));
        forEachSpan([&](double x0, double x1, double base) {
            painter.drawLine(QPointF(x0, base - off), QPointF(x1, base - off));
        });
    }
    painter.setPen(previousPen);
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
}

} // namespace pallux
