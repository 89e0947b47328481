/*
 * Paints block elements, box drawings and powerline glyphs as geometry, cell by cell. The three
 * line-level functions take the render items of one line, place each item by its column from the
 * line origin, convert its colour and hand it to a painter for one cell. The one-cell painters for
 * blocks and powerline shapes are here, while box drawings go to BoxDrawingRenderer. Coordinates
 * are in points: multiplying by a scale gives device pixels, where edges are rounded, and dividing
 * brings them back. Nothing is kept between calls, and the one-cell painters here restore the
 * QPainter state they change.
 */
#include "engine/frame_qt/GeometryGlyphPainter.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPen>

#include "engine/frame/PowerlineRenderer.h"
#include "engine/frame_qt/BoxDrawingRenderer.h"
#include "engine/frame_qt/PowerlinePath.h"

namespace pallux {

// Clamping comes first because QColor::fromRgbF returns an invalid colour for an alpha outside 0
// to 1.
QColor toQColor(const FrameColor& color) {
    const FrameColor c = FrameColor::clamped(color.red, color.green, color.blue, color.alpha);
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                            static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

// Rectangle edges are given in eighths of the cell, so x0 = 4 in a cell 10 points wide lies 5
// points from its left edge.
void drawBlockElement(std::span<const BlockElementRect> rects, QPainter& painter, const QRectF& cellRect,
                      double scale, const QColor& color, bool antiAlias) {
    if (rects.empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, antiAlias);
    const double eighthW = cellRect.width() / 8;
    const double eighthH = cellRect.height() / 8;
    const double a = color.alphaF();
    for (const BlockElementRect& r : rects) {
        double minX = cellRect.left() + eighthW * r.x0;
        double maxX = cellRect.left() + eighthW * r.x1;
        double minY = cellRect.top() + eighthH * r.y0;
        double maxY = cellRect.top() + eighthH * r.y1;
        // Without antialiasing the edges move outward to whole device pixels, so that no gap opens
        // between touching rectangles. At scale 1, an edge at 4.5 becomes 5 as a right edge and 4
        // as a left edge. A scale of zero or less skips this, which also avoids dividing by zero.
        if (!antiAlias && scale > 0) {
            minX = std::floor(scale * minX) / scale;
            minY = std::floor(scale * minY) / scale;
            maxX = std::ceil(scale * maxX) / scale;
            maxY = std::ceil(scale * maxY) / scale;
        }
        const double width = std::max(0.0, maxX - minX);
        const double height = std::max(0.0, maxY - minY);
        if (!(width > 0) || !(height > 0)) continue;
        QColor fill = color;
        // The rectangle's shade multiplies the colour's own alpha: a shade of 0.5 on a colour of
        // alpha 0.5 fills with 0.25.
        fill.setAlphaF(static_cast<float>(std::clamp(blockAlphaValue(r.alpha) * a, 0.0, 1.0)));
        painter.fillRect(QRectF(minX, minY, width, height), fill);
    }
    painter.restore();
}

// Both scales must be nonzero, since pixel positions are divided by them; drawPowerlineGlyphs
// ensures this for its calls. The early returns come before save(), so save and restore stay
// paired.
void drawPowerlineGlyph(uint32_t codePoint, QPainter& painter, const QRectF& cellRect, double scaleX,
                        double scaleY, const QColor& color, double lineWidth) {
    const auto path = PowerlineRenderer::path(codePoint, cellRect, scaleX, scaleY);
    if (!path) return;
    const uint16_t g = PowerlineRenderer::glyph(codePoint);
    const uint8_t kind = PowerlineRenderer::shapeKind(g);
    if (PowerlineRenderer::shapeSide(g) == PowerlineRenderer::sideNotDrawn) return;

    // The cell snapped outward to whole device pixels.
    const double minX = std::floor(scaleX * cellRect.left());
    const double maxX = std::ceil(scaleX * (cellRect.left() + cellRect.width()));
    const double minY = std::floor(scaleY * cellRect.top());
    const double maxY = std::ceil(scaleY * (cellRect.top() + cellRect.height()));
    const auto toPoints = [&](const FrameRect& r) {
        return QRectF(r.x / scaleX, r.y / scaleY, r.width / scaleX, r.height / scaleY);
    };
    const FrameRect device{minX, minY, maxX - minX, maxY - minY};
    const QRectF snapped = toPoints(device);

    painter.save();
    // One device pixel outside the flat edge, so the shape's colour meets the neighbouring cell
    // without a seam.
    if (const auto strip = PowerlineRenderer::devicePixelJoinRect(codePoint, device)) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(toPoints(*strip), color);
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The clip is set only after the strip is filled, because the strip lies outside the snapped
    // cell and would be cut away. Intersecting keeps any clip the caller has set.
    painter.setClipRect(snapped, Qt::IntersectClip);
    switch (PowerlineRenderer::painting(kind)) {
    case PowerlineRenderer::PathPainting::stroke: {
        // A flat cap, the usual default of path drawing; the joins are round.
        QPen pen(color, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
        painter.strokePath(*path, pen);
        break;
    }
    case PowerlineRenderer::PathPainting::fillEvenOdd: {
        // The path is const, so the fill rule is set on a copy. With the odd-even rule, areas
        // enclosed twice stay empty.
        QPainterPath p = *path;
        p.setFillRule(Qt::OddEvenFill);
        painter.fillPath(p, color);
        break;
    }
    case PowerlineRenderer::PathPainting::fillNonZero: {
        QPainterPath p = *path;
        p.setFillRule(Qt::WindingFill);
        painter.fillPath(p, color);
        break;
    }
    }
    painter.restore();
}

void drawBlockElements(std::span<const BlockElementRenderItem> items, QPointF lineOrigin, QPainter& painter,
                       const GeometryGlyphMetrics& metrics) {
    const double cellW = metrics.cellSize.width;
    const double cellH = metrics.cellSize.height;
    for (const BlockElementRenderItem& item : items) {
        // The cell is left unrounded here; any snapping happens per rectangle in drawBlockElement.
        const QRectF cell(lineOrigin.x() + cellW * static_cast<double>(item.column), lineOrigin.y(),
                          cellW * static_cast<double>(item.columnWidth), cellH);
        drawBlockElement(item.rects, painter, cell, metrics.scale, toQColor(item.foregroundColor),
                         metrics.antiAliasCustomBlockGlyphs);
    }
}

void drawBoxDrawings(std::span<const BoxDrawingRenderItem> items, QPointF lineOrigin, QPainter& painter,
                     const GeometryGlyphMetrics& metrics) {
    if (items.empty()) return;
    const double scale = metrics.scale > 0 ? metrics.scale : 1;
    const int base = metrics.baseLineThicknessPx();
    // The cell size is rounded to whole device pixels, at least one, so neighbouring cells share
    // an exact edge. At scale 1.5, a width of 8.4 points is 12.6 pixels and becomes 13, which puts
    // column 2 at 26 pixels from the origin.
    const double cellWpx = std::max(1.0, std::round(scale * metrics.cellSize.width));
    const double cellHeight = std::max(1.0, std::round(scale * metrics.cellSize.height)) / scale;
    // originX stays in device pixels until the column offset is added, whereas originY is already
    // divided back to points.
    const double originX = std::round(lineOrigin.x() * scale);
    const double originY = std::round(lineOrigin.y() * scale) / scale;
    for (const BoxDrawingRenderItem& item : items) {
        const QPointF cellOrigin((originX + cellWpx * static_cast<double>(item.column)) / scale, originY);
        const QSizeF cellSize(cellWpx * static_cast<double>(item.columnWidth) / scale, cellHeight);
        BoxDrawingRenderer::draw(item.codePoint, painter, cellOrigin, cellSize, scale,
                                 toQColor(item.foregroundColor), base);
    }
}

void drawPowerlineGlyphs(std::span<const PowerlineRenderItem> items, QPointF lineOrigin,
                         BufferLine::RenderLineMode renderMode, QPainter& painter,
                         const GeometryGlyphMetrics& metrics) {
    if (items.empty()) return;
    const double scale = metrics.scale > 0 ? metrics.scale : 1;
    const int base = metrics.baseLineThicknessPx();
    using Mode = BufferLine::RenderLineMode;
    // Only the two doubled-height modes double the vertical scale, but every mode other than
    // single doubles the horizontal one. Snapping in drawPowerlineGlyph then works on a grid twice
    // as fine along that axis.
    const double k = renderMode == Mode::doubledTop || renderMode == Mode::doubledDown ? 2 : 1;
    const double sy = scale * k;
    const double sx = renderMode == Mode::single ? scale : 2 * scale;
    // The factor k cancels out unless the minimum of one pixel applies. With scale 2 and base 1,
    // single mode gives 1 / 2 and doubledTop gives 2 / 4, both 0.5 points.
    const double lineWidth = std::max(1.0, base * k) / sy;
    const double cellW = metrics.cellSize.width;
    const double cellH = metrics.cellSize.height;
    for (const PowerlineRenderItem& item : items) {
        const QRectF cell(lineOrigin.x() + cellW * static_cast<double>(item.column), lineOrigin.y(),
                          cellW * static_cast<double>(item.columnWidth), cellH);
        drawPowerlineGlyph(item.codePoint, painter, cell, sx, sy, toQColor(item.foregroundColor), lineWidth);
    }
}

} // namespace pallux
