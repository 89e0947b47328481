#include "engine/frame_qt/TerminalContentPainter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/frame/GlyphSlotFit.h"
#include "engine/frame_qt/ColorGlyphPrefetch.h"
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

// std::round (halves away from zero, the sign of a zero kept) without the call into the library.
inline double roundToWhole(double v) {
    if (!(v > -4e15 && v < 4e15)) return std::round(v);
    double whole = double(int64_t(v));
    // The fraction of a double this small is exact.
    const double fraction = v - whole;
    if (fraction >= 0.5)
        whole += 1;
    else if (fraction <= -0.5)
        whole -= 1;
    return whole == 0 ? std::copysign(0.0, v) : whole;
}

} // namespace

TerminalContentPainter::TerminalContentPainter(const TerminalPainterHost& host,
                                               SnapshotTextBuilder& textBuilder,
                                               CoreGraphicsRenderCache& renderCache)
    : host_(host), textBuilder_(textBuilder), renderCache_(renderCache), storage_(renderCache.painterStorage()) {}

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
    underlineThickness_ = underlineThickness();
    images_.beginDraw(snapshot, host_.kittyPlacementImageCache(), cell_, scale_);
    renderCache_.beginFrame();

    // Rows under the dirty rectangle; a rectangle that ends on a line's top edge includes that line.
    const int64_t startRow = snapshot.yDisp() + int64_t(std::trunc(dirtyRect.minY() / cell_.height));
    const int64_t endRow = snapshot.yDisp() + int64_t(std::trunc(dirtyRect.maxY() / cell_.height));
    // Nothing is drawn outside the dirty rectangle, whatever the rows it touches reach.
    const QRectF dirty(dirtyRect.x, dirtyRect.y, dirtyRect.width, dirtyRect.height);
    // Fills and glyphs go straight into the pixels of an image where they can; the clip is the
    // dirty rectangle, as the painter's below.
    direct_ = DirectRasterTarget::of(painter, dirty);
    if (direct_) direct_->saveLeftOut(storage_.leftOutPixels);

    // The rows' new colour glyphs, and the coverages of new glyphs blended straight into the
    // image, are made first, a few at once, so the rows find them ready.
    std::optional<ColorGlyphPrefetch::CoverageTarget> coverageTarget;
    if (direct_) coverageTarget = ColorGlyphPrefetch::CoverageTarget{direct_->scale(), scale_, fitMetrics_};
    renderCache_.colorGlyphPrefetch().prefetch(snapshot, startRow, endRow, context,
                                               context.fonts.normal() ? context.fonts.normal()
                                                                      : host_.fontSet().normal(),
                                               textBuilder_, renderCache_, coverageTarget ? &*coverageTarget : nullptr);
    // The painter's state may be saved in the middle of a row, so its pen and hints are put back
    // to the caller's by hand at the end.
    const QPen callerPen = painter.pen();
    const QPainter::RenderHints callerHints = painter.renderHints();
    callerAntialiased_ = callerHints.testFlag(QPainter::Antialiasing);
    antialiased_ = callerAntialiased_;
    wantAntialiased_ = callerAntialiased_;
    dirty_ = dirty;
    painterClipped_ = false;
    if (!direct_) clipPainter(painter);
    std::optional<QColor> under;
    if (context.translucentCellBackgroundAlpha)
        under = renderCache_.color(context.effectiveBackgroundColor);
    else if (const std::optional<FrameColor> layer = host_.layerBackgroundColor())
        under = renderCache_.color(*layer);
    if (direct_) {
        // Cleared and filled at once: over cleared pixels the colour is all there is. The clear
        // moves down the frame ahead of whatever writes pixels, and leaves out the strips of rows
        // whose opaque backgrounds cover every pixel of them.
        clearArea_ = direct_->fillArea(dirty);
        clearColor_ = under ? rasterPremultiplied(*under) : 0;
        clearedTo_ = clearArea_.top();
        clearPending_ = !clearArea_.isEmpty();
    } else {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(dirty, Qt::transparent);
        painter.restore();
        if (under) painter.fillRect(dirty, *under);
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
    flushClear();
    if (leftover > 0 && strip.intersects(dirty) && context.effectiveBackgroundColor.alpha >= 1) {
        syncAntialiasing(painter);
        if (direct_)
            direct_->fillRect(strip, rasterPremultiplied(renderCache_.color(context.effectiveBackgroundColor)), false);
        else
            painter.fillRect(strip, renderCache_.color(context.effectiveBackgroundColor));
    }
    if (painterClipped_) painter.restore();
    painterClipped_ = false;
    // The lines shaped for this frame's rows go; the next frame's rows may differ.
    renderCache_.endFrame();
    if (painter.pen() != callerPen) painter.setPen(callerPen);
    if (painter.renderHints() != callerHints) {
        painter.setRenderHints(~callerHints, false);
        painter.setRenderHints(callerHints, true);
    }
    flushClear();
    if (direct_) direct_->restoreLeftOut(storage_.leftOutPixels);
    direct_.reset();
}

void TerminalContentPainter::clearTo(int deviceRowEnd) {
    if (!clearPending_ || deviceRowEnd <= clearedTo_) return;
    const int stop = std::min(deviceRowEnd, clearArea_.bottom() + 1);
    direct_->fillArea(QRect(clearArea_.left(), clearedTo_, clearArea_.width(), stop - clearedTo_), clearColor_, true);
    clearedTo_ = stop;
    clearPending_ = clearedTo_ <= clearArea_.bottom();
}

void TerminalContentPainter::flushClear() {
    if (clearPending_) clearTo(clearArea_.bottom() + 1);
}

void TerminalContentPainter::clipPainter(QPainter& painter) {
    // The painter may draw anywhere: the whole frame is cleared first.
    flushClear();
    if (painterClipped_) return;
    painter.save();
    painter.setClipRect(dirty_, Qt::IntersectClip);
    painterClipped_ = true;
}

void TerminalContentPainter::paintRow(QPainter& painter, const TerminalSnapshot::Row& row,
                                      int64_t absoluteRow, double lineTop,
                                      const SnapshotRenderContext& context, const FrameRect& dirtyRect) {
    using Mode = BufferLine::RenderLineMode;
    const Mode renderMode = row.line().renderMode();
    // Whatever a row changes (transform, clip, hints, pen) ends with the row: a row of double
    // size saves the painter's state, others put back their pen and hints by hand, as saving
    // allocates the painter a state of its own.
    const bool savesState = renderMode != Mode::single;
    // A transformed row draws everything through the painter.
    if (savesState) clipPainter(painter);
    // Each row starts with the caller's anti-aliasing; the painter takes it when it next draws.
    wantAntialiased_ = callerAntialiased_;
    if (savesState) syncAntialiasing(painter);
    const QPen rowPen = painter.pen();
    const QPainter::RenderHints rowHints = painter.renderHints();
    if (savesState) painter.save();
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

    ViewLineInfo& info = storage_.info;
    textBuilder_.buildAttributedString(row, absoluteRow, context, info);
    const FontReference& normalFont =
        context.fonts.normal() ? context.fonts.normal() : host_.fontSet().normal();

    // The row's segments with their shaped lines, in storage kept from the rows before.
    std::vector<PreparedSegment>& preparedStorage = storage_.prepared;
    size_t preparedCount = 0;
    for (const ViewLineSegment& segment : info.segments) {
        if (segment.text.empty()) continue;
        if (preparedCount == preparedStorage.size()) preparedStorage.emplace_back();
        PreparedSegment& p = preparedStorage[preparedCount++];
        p.segment = &segment;
        renderCache_.line(segment, normalFont, p.line);
        p.runs.clear();
        for (const ShapedSegmentRun& shaped : p.line.line().runs) {
            const ViewLineRun& source = segment.runs[shaped.attributeRun];
            const SnapshotTextAttributes* attributes = source.attributes.get();
            PreparedRun& run = p.runs.emplace_back();
            run.run = &shaped;
            run.source = &source;
            run.attributes = attributes;
            run.sourceCells =
                segment.cellOrdinals(int64_t(shaped.shaped.start), int64_t(shaped.shaped.length));
            if (attributes) {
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
    const std::span<const PreparedSegment> prepared(preparedStorage.data(), preparedCount);

    if (images_.hasKittyPlacements() || !info.kittyPlaceholders.empty() || !info.images.empty() ||
        !info.boxDrawings.empty() || !info.blockElements.empty() || !info.powerlineGlyphs.empty())
        clipPainter(painter);
    if (images_.hasKittyPlacements()) syncAntialiasing(painter);
    images_.drawKittyPlacements(painter, absoluteRow, lineTop, KittyGraphicsRenderLayer::belowBackgrounds);

    // Backgrounds: whole cells, not anti-aliased; in translucent mode the cell's colour replaces
    // what is below it, alpha included.
    // The hint is set only where it differs, and the composition mode put back by hand: each
    // change of the painter's state costs the raster engine work beyond the change itself.
    antialiased_ = painter.testRenderHint(QPainter::Antialiasing);
    setAntialiasing(painter, false);
    const QPainter::CompositionMode composition = painter.compositionMode();
    if (context.translucentCellBackgroundAlpha) painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Neighbouring runs of one colour are filled as one rectangle; straight into the image, the
    // row's rectangles are gathered first.
    const bool directFills = direct_ && !transformedRow_;
    const bool replaceFills = context.translucentCellBackgroundAlpha.has_value();
    std::vector<BackgroundFill>& fills = storage_.backgroundFills;
    fills.clear();
    for (const PreparedSegment& segment : prepared) {
        const double column = double(segment.segment->column);
        const double w = double(segment.segment->columnWidth);
        std::optional<FrameColor> color;
        uint32_t fillPremultiplied = 0;
        int64_t from = 0;
        int64_t to = 0;
        const auto fill = [&] {
            if (color) {
                const QRectF rect(cell_.width * (column + w * double(from)), lineTop,
                                  cell_.width * w * double(to - from), cell_.height);
                if (directFills) {
                    if (const QRect area = direct_->fillArea(rect); !area.isEmpty())
                        fills.push_back({area, fillPremultiplied});
                } else {
                    syncAntialiasing(painter);
                    painter.fillRect(rect, renderCache_.color(*color));
                }
            }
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
            if (directFills) fillPremultiplied = renderCache_.premultiplied(*run.backgroundColor);
            from = run.sourceCells.lowerBound;
            to = run.sourceCells.upperBound;
        }
        fill();
    }
    if (!fills.empty()) {
        // Rectangles that replace every pixel of the row's strip, left to right without a gap,
        // leave nothing of the clear to see there.
        const int top = fills.front().area.top();
        const int bottom = fills.front().area.bottom() + 1;
        int x = clearArea_.left();
        bool covers = clearPending_;
        for (const BackgroundFill& f : fills) {
            covers = covers && f.area.top() == top && f.area.bottom() + 1 == bottom && f.area.left() == x &&
                     (replaceFills || f.color >= 0xff000000u);
            x = f.area.right() + 1;
        }
        covers = covers && x == clearArea_.right() + 1;
        clearTo(top);
        if (covers && clearPending_ && bottom > clearedTo_) {
            clearedTo_ = bottom;
            clearPending_ = clearedTo_ <= clearArea_.bottom();
        }
        // What is left of the clear under them goes first; row by row, each pixel still sees the
        // fills in their order, and nothing else writes between them.
        int fillsBottom = bottom;
        for (const BackgroundFill& f : fills)
            fillsBottom = std::max(fillsBottom, f.area.bottom() + 1);
        clearTo(fillsBottom);
        direct_->fillAreasByRow(fills, replaceFills);
    }
    if (context.translucentCellBackgroundAlpha) painter.setCompositionMode(composition);
    if (images_.hasKittyPlacements()) syncAntialiasing(painter);
    images_.drawKittyPlacements(painter, absoluteRow, lineTop, KittyGraphicsRenderLayer::belowText);

    // Cells drawn by geometry, each kind with hints of its own that end with it.
    const GeometryGlyphMetrics metrics{cell_, scale_, normalFont ? normalFont->underlineThickness() : 0,
                                       context.antiAliasCustomBlockGlyphs};
    const QPointF lineOrigin(0, lineTop);
    if (!info.boxDrawings.empty() || !info.blockElements.empty() || !info.powerlineGlyphs.empty())
        syncAntialiasing(painter);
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
    if (!painter.testRenderHint(QPainter::TextAntialiasing)) painter.setRenderHint(QPainter::TextAntialiasing, true);
    antialiased_ = painter.testRenderHint(QPainter::Antialiasing);
    toDevice_ = painter.deviceTransform();
    fromDevice_ = toDevice_.inverted(&snaps_);
    storage_.pendingLines.clear();
    for (const PreparedSegment& segment : prepared)
        for (const PreparedRun& run : segment.runs)
            paintRun(painter, segment, run, lineTop, context);
    drawPendingLines(painter);

    // Pictures over the text: placeholder cells, the top kitty layer, then the row's strips.
    if (images_.hasKittyPlacements() || !info.kittyPlaceholders.empty() || !info.images.empty())
        syncAntialiasing(painter);
    images_.drawKittyPlaceholders(painter, info.kittyPlaceholders, lineTop);
    images_.drawKittyPlacements(painter, absoluteRow, lineTop, KittyGraphicsRenderLayer::aboveText);
    images_.drawRowImages(painter, info.images, lineTop);

    // The shaped lines go back to the cache, or away; the storage stays for the next row.
    for (PreparedSegment& segment : preparedStorage)
        segment.line.reset();
    if (savesState) {
        painter.restore();
        antialiased_ = painter.testRenderHint(QPainter::Antialiasing);
        wantAntialiased_ = callerAntialiased_;
        return;
    }
    painter.setPen(rowPen);
    // The anti-aliasing goes back to the caller's only when the painter next draws, or at the end
    // of the frame: changing it makes a clipped painter make its clip again.
    wantAntialiased_ = callerAntialiased_;
    if (painter.testRenderHint(QPainter::TextAntialiasing) != rowHints.testFlag(QPainter::TextAntialiasing))
        painter.setRenderHint(QPainter::TextAntialiasing, rowHints.testFlag(QPainter::TextAntialiasing));
}

void TerminalContentPainter::setAntialiasing(QPainter&, bool on) {
    wantAntialiased_ = on;
}

void TerminalContentPainter::syncAntialiasing(QPainter& painter) {
    if (antialiased_ == wantAntialiased_) return;
    painter.setRenderHint(QPainter::Antialiasing, wantAntialiased_);
    antialiased_ = wantAntialiased_;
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
    const RunStyle* style =
        run.attributes ? &renderCache_.runStyle(run.source->attributes, underlineThickness_) : nullptr;

    // A run without glyphs (none could be shaped) draws none, but keeps its cells and decorations.
    const bool drawsGlyphs = !glyphs.empty() && shaped.font;
    const RunGlyphFits* fits = nullptr;
    std::vector<QPointF>& positions = storage_.glyphPositions;
    if (drawsGlyphs) {
        // Each glyph starts at its own cell's left edge; later glyphs of the same cell keep their
        // shaping offset from the cell's first glyph.
        const size_t count = glyphs.size();
        glyphCellOrdinals(s, shaped, storage_.glyphOrdinals);
        const std::vector<int64_t>& ordinals = storage_.glyphOrdinals;
        storage_.glyphIndexes.resize(count);
        positions.resize(count);
        double cellStartX = 0;
        for (size_t k = 0; k < count; ++k) {
            const bool firstOfCell = k == 0 || ordinals[k] != ordinals[k - 1];
            if (firstOfCell) cellStartX = glyphs[k].x;
            const double delta = firstOfCell ? 0 : glyphs[k].x - cellStartX;
            storage_.glyphIndexes[k] = glyphs[k].glyph;
            positions[k] = QPointF(cell_.width * (c + double(ordinals[k] * w)) + delta, baseline + glyphs[k].y);
        }

        fits = &fitsOfRun(segment, run, context);
        for (size_t k = 0; k < count; ++k)
            positions[k] += QPointF(fits->fits[k].dx, fits->fits[k].dy);
        // Every position on whole device pixels, as snapToDevicePixels does, with the row's transform.
        if (snaps_)
            for (QPointF& p : positions) {
                const QPointF device = toDevice_.map(p);
                p = fromDevice_.map(QPointF(roundToWhole(device.x()), roundToWhole(device.y())));
            }
    }

    // The run's solid decoration lines, one cell at a time from the cells' unfitted, unsnapped
    // origins; lines of the runs before that these continue wait to be drawn with them.
    std::vector<PendingDecorationLine>& runLines = storage_.runLines;
    runLines.clear();
    const double decorationCellWidth = std::ceil(cell_.width * double(w));
    if (run.hasDecorations && run.attributes) {
        std::vector<QPointF>& cells = storage_.decorationCells;
        cells.clear();
        const double y = baseline + (glyphs.empty() ? 0 : glyphs.front().y);
        for (int64_t i = run.sourceCells.lowerBound; i < run.sourceCells.upperBound; ++i)
            cells.emplace_back(cell_.width * (c + double(i * w)), y);
        solidLinesOfRun(*run.attributes, *style->underlinePen, cells, decorationCellWidth, runLines);
    }
    // Lines before this run are drawn now, before its glyphs, unless the run continues them and
    // none of its glyphs can reach into their pixels: the glyphs of a run always cover the lines
    // of the runs before it.
    std::vector<PendingDecorationLine>& pending = storage_.pendingLines;
    size_t merged[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
    for (size_t i = 0; i < pending.size();) {
        const PendingDecorationLine& line = pending[i];
        size_t continuing = SIZE_MAX;
        for (size_t j = 0; j < runLines.size() && j < 3; ++j) {
            const PendingDecorationLine& next = runLines[j];
            if (next.kind == line.kind && next.y == line.y && next.thickness == line.thickness &&
                next.cellWidth == line.cellWidth && next.pen == line.pen && next.x0 >= line.lastCellX &&
                next.x0 <= line.lastCellX + line.cellWidth) {
                continuing = j;
                break;
            }
        }
        if (continuing != SIZE_MAX) {
            const double top = line.y - line.thickness;
            const double bottom = line.y + line.thickness +
                                  (line.kind == PendingDecorationLine::Kind::doubleUnderline ? line.thickness + 1 : 0);
            if (!drawsGlyphs || !firstCellInkMayReachLeft(segment, run, runLines[continuing].x0, top, bottom)) {
                merged[continuing] = i;
                ++i;
                continue;
            }
        }
        drawLine(painter, line);
        pending.erase(pending.begin() + std::ptrdiff_t(i));
    }

    if (drawsGlyphs) {
        // The raster engine draws glyphs from its glyph cache whatever the painter's
        // anti-aliasing hint says; the hint matters only where a glyph is drawn under a scale of
        // its own (one that differs between the axes), is a colour picture, is too large for the
        // cache or is transformed with its row. Turning the hint on and off is not free (the
        // engine recomputes its clip), so it changes only for those.
        bool distorted = false;
        if (fits->scaled)
            for (const GlyphSlotFit& fit : fits->fits)
                distorted = distorted || fit.scaleX != fit.scaleY;
        const bool colorPictures = shaped.font->isColorBitmap();
        const bool shapeHint = distorted || colorPictures || transformedRow_ ||
                               shaped.font->pixelSize() * scale_ > 48;
        // Text takes only the pen's colour: a run underlined in its text colour draws its glyphs
        // with the underline's pen, so the line that follows needs no change of pen.
        // Grey-scale glyphs from the engine's glyph cache, and colour pictures as kept at their
        // device size, go straight into the image; the others (pictures off whole device pixels,
        // distorted or large glyphs, transformed rows) through the painter.
        const bool blittedColor = colorPictures && direct_ && !transformedRow_ &&
                                  blitColorGlyphs(shaped.font, storage_.glyphIndexes, positions, *fits);
        if (!blittedColor &&
            (shapeHint || !direct_ ||
             !blitGlyphs(shaped.font, storage_.glyphIndexes, positions, *fits,
                         style ? style->foregroundPremultiplied
                               : renderCache_.premultiplied(context.effectiveForegroundColor)))) {
            const QColor textColor = style ? style->foreground : renderCache_.color(context.effectiveForegroundColor);
            clipPainter(painter);
            setAntialiasing(painter, shapeHint);
            syncAntialiasing(painter);
            const QPen& underlinePen = style ? style->underlinePen->pen : renderCache_.noPen().pen;
            const bool textInUnderlinePen =
                style && underlinePen.style() != Qt::NoPen && underlinePen.color() == textColor;
            painter.setPen(textInUnderlinePen ? underlinePen
                                              : renderCache_.pen(textColor, 1, CoreGraphicsRenderCache::PenKind::text));
            drawFittedGlyphs(painter, shaped.font, storage_.glyphIndexes, positions, *fits,
                             &renderCache_.scaledFonts());
        }
    }

    for (size_t j = 0; j < runLines.size(); ++j) {
        if (j < 3 && merged[j] != SIZE_MAX) {
            PendingDecorationLine& line = pending[merged[j]];
            line.x1 = runLines[j].x1;
            line.lastCellX = runLines[j].lastCellX;
        } else {
            pending.push_back(runLines[j]);
        }
    }

    // Curly, dotted and dashed underlines restart at every cell and are drawn at once.
    if (run.hasDecorations && run.attributes && run.attributes->underline &&
        style->underlinePen->none && run.attributes->underline->style != UnderlineStyle::none) {
        clipPainter(painter);
        setAntialiasing(painter, false);
        syncAntialiasing(painter);
        drawPatternedUnderline(*run.attributes, storage_.decorationCells, decorationCellWidth, painter);
    }
}

bool TerminalContentPainter::wholeDeviceOrigins(std::span<const QPointF> positions, size_t count) {
    std::vector<QPoint>& origins = storage_.glyphOrigins;
    origins.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const std::optional<QPoint> origin = direct_->wholeDevicePixel(positions[k]);
        if (!origin) return false;
        origins[k] = *origin;
    }
    return true;
}

bool TerminalContentPainter::blitGlyphs(const platform::TextFontRef& font, std::span<const uint32_t> glyphs,
                                        std::span<const QPointF> positions, const RunGlyphFits& fits,
                                        uint32_t color) {
    const size_t count = std::min(glyphs.size(), positions.size());
    if (!wholeDeviceOrigins(positions, count)) return false;
    const std::vector<QPoint>& origins = storage_.glyphOrigins;
    GlyphCoverageCache& coverages = renderCache_.glyphCoverage();
    const double scale = direct_->scale();
    for (size_t k = 0; k < count; ++k) {
        const GlyphSlotFit fit = k < fits.fits.size() ? fits.fits[k] : GlyphSlotFit::identity();
        // A uniform scale draws the glyph of the font at the scaled size, as the painter would.
        platform::TextFontRef scaled;
        if (fits.scaled && fit.scaleX != 1) scaled = renderCache_.scaledFonts().at(font, font->pixelSize() * fit.scaleX);
        const GlyphCoverage& coverage = coverages.coverage(scaled ? scaled : font, glyphs[k], scale);
        if (coverage.alpha.empty()) continue;
        const QPoint origin = origins[k];
        clearTo(origin.y() + coverage.top + coverage.height);
        direct_->blendCoverage(coverage.alpha.data(), coverage.width, coverage.height, origin.x() + coverage.left,
                               origin.y() + coverage.top, color);
    }
    return true;
}

bool TerminalContentPainter::blitColorGlyphs(const platform::TextFontRef& font, std::span<const uint32_t> glyphs,
                                             std::span<const QPointF> positions, const RunGlyphFits& fits) {
    const size_t count = std::min(glyphs.size(), positions.size());
    const double scale = direct_->scale();
    if (!wholeDeviceOrigins(positions, count)) return false;
    const std::vector<QPoint>& origins = storage_.glyphOrigins;
    // Pictures far larger than text are left to the painter rather than kept.
    for (size_t k = 0; k < count; ++k) {
        const GlyphSlotFit fit = k < fits.fits.size() ? fits.fits[k] : GlyphSlotFit::identity();
        if (!(font->pixelSize() * std::max(fit.scaleX, fit.scaleY) * scale <= 512)) return false;
    }
    DeviceColorGlyphCache& pictures = renderCache_.deviceColorGlyphs();
    for (size_t k = 0; k < count; ++k) {
        const GlyphSlotFit fit = k < fits.fits.size() ? fits.fits[k] : GlyphSlotFit::identity();
        const DeviceColorGlyph& picture = pictures.glyph(font, glyphs[k], fit, scale);
        if (picture.pixels.empty()) continue;
        const QPoint origin = origins[k];
        clearTo(origin.y() + picture.top + picture.height);
        direct_->blendPixels(picture.pixels.data(), picture.width, picture.height, origin.x() + picture.left,
                             origin.y() + picture.top);
    }
    return true;
}

bool TerminalContentPainter::firstCellInkMayReachLeft(const PreparedSegment& segment, const PreparedRun& run,
                                                      double cellLeft, double bandTop, double bandBottom) const {
    const platform::ShapedRun& shaped = run.run->shaped;
    if (transformedRow_ || shaped.font->isColorBitmap()) return true;
    const RunGlyphFits& fits = storage_.runFitsInUse ? storage_.runFits : storage_.singleFits;
    (void)segment;
    // A device pixel of margin for the rasterizer's edges and the font's hinting.
    const double margin = 1 / scale_;
    for (size_t k = 0; k < shaped.glyphs.size(); ++k) {
        if (storage_.glyphOrdinals[k] != run.sourceCells.lowerBound) break;
        const QRectF ink = shaped.font->inkBounds(shaped.glyphs[k].glyph);
        if (!(ink.width() > 0) || !(ink.height() > 0)) continue;
        const GlyphSlotFit fit = k < fits.fits.size() ? fits.fits[k] : GlyphSlotFit::identity();
        const QPointF& origin = storage_.glyphPositions[k];
        const double left = origin.x() + ink.x() * fit.scaleX;
        const double top = origin.y() + ink.y() * fit.scaleY;
        const double bottom = top + ink.height() * fit.scaleY;
        if (left - margin < cellLeft && bottom + margin > bandTop && top - margin < bandBottom) return true;
    }
    return false;
}

void TerminalContentPainter::drawPendingLines(QPainter& painter) {
    for (const PendingDecorationLine& line : storage_.pendingLines)
        drawLine(painter, line);
    storage_.pendingLines.clear();
}

void TerminalContentPainter::drawLine(QPainter& painter, const PendingDecorationLine& line) {
    // Straight into the image's pixels where the engine's line is a rectangle of whole pixels.
    const QPen& pen = line.pen->pen;
    if (direct_ && !transformedRow_ && line.pen->solidFlat) {
        const uint32_t color = line.pen->premultiplied;
        SolidLineFootprints& footprints = renderCache_.solidLineFootprints();
        const double width = pen.widthF();
        const double y2 = line.y + (line.thickness + 1);
        const bool doubled = line.kind == PendingDecorationLine::Kind::doubleUnderline;
        // Below the lowest pixel row the line can reach.
        clearTo(int(std::floor(direct_->deviceY(doubled ? y2 : line.y))) + int(std::ceil(width * direct_->scale())) + 2);
        // Both lines of a double underline or neither, so that none is drawn twice.
        const bool firstFits = !doubled || (footprints.of(direct_->deviceY(y2) - std::floor(direct_->deviceY(y2)),
                                                          width, direct_->scale()) &&
                                            direct_->wholeDevicePixel(QPointF(line.x0, 0)) &&
                                            direct_->wholeDevicePixel(QPointF(line.x1, 0)));
        if (firstFits && drawSolidHorizontalLine(*direct_, footprints, line.x0, line.x1, line.y, width, color)) {
            if (doubled) drawSolidHorizontalLine(*direct_, footprints, line.x0, line.x1, y2, width, color);
            return;
        }
    }
    if (direct_) clipPainter(painter);
    setAntialiasing(painter, false);
    syncAntialiasing(painter);
    painter.setPen(pen);
    painter.drawLine(QPointF(line.x0, line.y), QPointF(line.x1, line.y));
    // The second line of a double underline lies T + 1 points below the first.
    if (line.kind == PendingDecorationLine::Kind::doubleUnderline) {
        const double y2 = line.y + (line.thickness + 1);
        painter.drawLine(QPointF(line.x0, y2), QPointF(line.x1, y2));
    }
}

const RunGlyphFits& TerminalContentPainter::fitsOfRun(const PreparedSegment& segment, const PreparedRun& run,
                                                      const SnapshotRenderContext& context) {
    const RunGlyphFits& fits = renderCache_.runGlyphFits(run.run->shaped, storage_.glyphOrdinals, run.sourceCells,
                                                         segment.segment->columnWidth, run.glyphPolicy,
                                                         context.fonts, fitMetrics_, storage_.singleFits,
                                                         storage_.runFits, storage_.runGlyphs);
    storage_.runFitsInUse = &fits == &storage_.runFits;
    return fits;
}

double TerminalContentPainter::underlineThickness() const {
    const double scale = host_.backingScaleFactor() > 0 ? host_.backingScaleFactor() : 1;
    const FontReference& normal = host_.fontSet().normal();
    return decorationThickness(scale, normal ? normal->underlineThickness() : 0);
}

void TerminalContentPainter::solidLinesOfRun(const SnapshotTextAttributes& attributes, const CachedPen& underlinePen,
                                             std::span<const QPointF> cells, double cellWidth,
                                             std::vector<PendingDecorationLine>& lines) {
    const double scale = host_.backingScaleFactor() > 0 ? host_.backingScaleFactor() : 1;
    const FontReference& normal = host_.fontSet().normal();
    // Cells that touch on one baseline, as spans from the first one's left edge to the last one's
    // right edge: a solid line along them draws the same pixels as one line per cell.
    const auto forEachSpan = [&](auto&& add) {
        for (size_t first = 0; first < cells.size();) {
            size_t last = first;
            while (last + 1 < cells.size() && cells[last + 1].y() == cells[first].y() &&
                   cells[last + 1].x() >= cells[last].x() && cells[last + 1].x() <= cells[last].x() + cellWidth)
                ++last;
            add(cells[first].x(), cells[last].x(), cells[first].y());
            first = last + 1;
        }
    };
    // Font metrics measure up from the baseline; here y grows down, so a position p above the
    // baseline lies at y - p.
    if (attributes.underline && !underlinePen.none) {
        const double pos = normal ? normal->underlinePosition() : 0;
        const auto kind = attributes.underline->style == UnderlineStyle::double_
                              ? PendingDecorationLine::Kind::doubleUnderline
                              : PendingDecorationLine::Kind::underline;
        forEachSpan([&](double x0, double lastX, double base) {
            lines.push_back({kind, &underlinePen, base - pos, underlineThickness_, x0, lastX + cellWidth, lastX,
                             cellWidth});
        });
    }
    if (attributes.strikethroughColor) {
        const FontReference& font = attributes.font ? attributes.font : normal;
        const auto* handle = font ? dynamic_cast<const TextFontHandle*>(font.get()) : nullptr;
        const double t = decorationThickness(scale, font ? font->underlineThickness() : 0);
        const double xHeight = handle ? handle->xHeight() : 0;
        const double off = (xHeight + t) / 2;
        const CachedPen& pen = renderCache_.cachedPen(renderCache_.color(*attributes.strikethroughColor), t,
                                                      CoreGraphicsRenderCache::PenKind::solidLine);
        forEachSpan([&](double x0, double lastX, double base) {
            lines.push_back({PendingDecorationLine::Kind::strikethrough, &pen, base - off, t, x0, lastX + cellWidth,
                             lastX, cellWidth});
        });
    }
}

void TerminalContentPainter::drawPatternedUnderline(const SnapshotTextAttributes& attributes,
                                                    std::span<const QPointF> glyphPositions, double cellWidth,
                                                    QPainter& painter) {
    if (!attributes.underline) return;
    const QColor color = renderCache_.color(attributes.underline->color);
    const FontReference& normal = host_.fontSet().normal();
    const double pos = normal ? normal->underlinePosition() : 0;
    const double t = underlineThickness();
    const double t1 = std::max(1.0, t);
    switch (attributes.underline->style) {
    case UnderlineStyle::none:
    case UnderlineStyle::single:
    case UnderlineStyle::double_:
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

void TerminalContentPainter::drawRunAttributes(const SnapshotTextAttributes& attributes,
                                               std::span<const QPointF> glyphPositions, double cellWidth,
                                               QPainter& painter) {
    // The lines are drawn without anti-aliasing; the painter's hint and pen are what they were after.
    const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    antialiased_ = antialiased;
    wantAntialiased_ = antialiased;
    const QPen previousPen = painter.pen();
    underlineThickness_ = underlineThickness();
    setAntialiasing(painter, false);
    // The attribute sets always carry the decoration colours (the text colour when the cell names
    // none), so the view's native colours are never needed as a fallback here.
    const bool solidUnderline = attributes.underline && (attributes.underline->style == UnderlineStyle::single ||
                                                         attributes.underline->style == UnderlineStyle::double_);
    const CachedPen& underlinePen = solidUnderline
                                        ? renderCache_.cachedPen(renderCache_.color(attributes.underline->color),
                                                                 underlineThickness_,
                                                                 CoreGraphicsRenderCache::PenKind::solidLine)
                                        : renderCache_.noPen();
    std::vector<PendingDecorationLine> lines;
    solidLinesOfRun(attributes, underlinePen, glyphPositions, cellWidth, lines);
    // Underline, then strike-through.
    for (const PendingDecorationLine& line : lines)
        if (line.kind != PendingDecorationLine::Kind::strikethrough) drawLine(painter, line);
    syncAntialiasing(painter);
    drawPatternedUnderline(attributes, glyphPositions, cellWidth, painter);
    for (const PendingDecorationLine& line : lines)
        if (line.kind == PendingDecorationLine::Kind::strikethrough) drawLine(painter, line);
    painter.setPen(previousPen);
    setAntialiasing(painter, antialiased);
    syncAntialiasing(painter);
}

} // namespace pallux
