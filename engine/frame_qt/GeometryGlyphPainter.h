#pragma once

#include <cstdint>
#include <span>

#include <QColor>
#include <QPointF>
#include <QRectF>

#include "engine/frame/BlockElementMapping.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/FrameGeometry.h"
#include "engine/frame/GeometryGlyphItems.h"
#include "engine/screen/BufferLine.h"

class QPainter;

namespace pallux {

// What the geometry glyphs read of the view: its cell size in points, its backing scale (the
// window's, else the screen's, else 1), the underline thickness of its normal font (points), and
// whether block elements are anti-aliased.
struct GeometryGlyphMetrics {
    FrameSize cellSize;
    double scale = 1;
    double normalUnderlineThickness = 0;
    bool antiAliasCustomBlockGlyphs = false;

    int baseLineThicknessPx() const { return geometryBaseLineThicknessPx(scale, normalUnderlineThickness); }
};

QColor toQColor(const FrameColor& color);

// One block element: its rectangles (eighths of the cell) filled in `color` over `cellRect` (points,
// y down), each at the colour's alpha times the rectangle's opacity. Without anti-aliasing, and at a
// positive scale, the edges are snapped outward to device pixels so that neighbouring cells tile.
void drawBlockElement(std::span<const BlockElementRect> rects, QPainter& painter, const QRectF& cellRect,
                      double scale, const QColor& color, bool antiAlias);

// One Powerline shape in `cellRect` (points, y down) for the device scales along x and y: the join
// strip outside the flat edge of the filled shapes, then the shape itself, clipped to the cell
// snapped outward to device pixels. Stroked shapes use `lineWidth` points with round joins. Nothing
// for a code point that is not a shape or a scale that is not above 0.
void drawPowerlineGlyph(uint32_t codePoint, QPainter& painter, const QRectF& cellRect, double scaleX,
                        double scaleY, const QColor& color, double lineWidth);

// A row's items, the row's top-left corner at `lineOrigin` (points, y down).
void drawBlockElements(std::span<const BlockElementRenderItem> items, QPointF lineOrigin, QPainter& painter,
                       const GeometryGlyphMetrics& metrics);
// Box cells start on whole device pixels, each column a whole number of device pixels wide.
void drawBoxDrawings(std::span<const BoxDrawingRenderItem> items, QPointF lineOrigin, QPainter& painter,
                     const GeometryGlyphMetrics& metrics);
// `renderMode` is the row's: its device scales follow the row painter's transform for double-width
// and double-height rows, so that snapping still lands on device pixels.
void drawPowerlineGlyphs(std::span<const PowerlineRenderItem> items, QPointF lineOrigin,
                         BufferLine::RenderLineMode renderMode, QPainter& painter,
                         const GeometryGlyphMetrics& metrics);

} // namespace pallux
