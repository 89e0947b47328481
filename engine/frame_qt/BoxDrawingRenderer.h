#pragma once

#include <cstdint>

#include <QColor>
#include <QPointF>
#include <QSizeF>

#include "engine/frame/BoxDrawingLines.h"

class QPainter;

namespace pallux::BoxDrawingRenderer {

// One cell being drawn. Drawing is expressed in device pixels with x from the cell's left edge and y
// from its top edge downward, as the painter's own coordinates are.
struct BoxDrawingCanvas {
    QPainter* painter = nullptr;
    // The cell's top-left corner, in points.
    QPointF origin;
    // The cell's width and height in device pixels.
    int W = 1;
    int H = 1;
    double scale = 1;
    // The minimum line thickness in device pixels.
    int minPx = 1;

    // Fills the pixel rectangle x1 <= x < x2, y1 <= y < y2, clamped to the cell; nothing when the
    // clamped rectangle is empty.
    void box(int x1, int y1, int x2, int y2) const;
};

// Draws one character of U+2500-U+257F into the cell at `cellOrigin` (top-left, points) of
// `cellSize` points: straight strokes as whole device-pixel rectangles without anti-aliasing, arcs
// and diagonals anti-aliased. `baseThicknessPx` is the base line thickness in device pixels. Nothing
// for any other code point. The painter's state is left as it was.
void draw(uint32_t codePoint, QPainter& painter, QPointF cellOrigin, QSizeF cellSize, double scale,
          const QColor& color, int baseThicknessPx);

// The drawing routines `draw` dispatches to, each in the canvas's device pixels.
void hline(const BoxDrawingCanvas& canvas, int x1, int x2, int y, int thicknessPx);
void vline(const BoxDrawingCanvas& canvas, int y1, int y2, int x, int thicknessPx);
void linesChar(const Lines& lines, const BoxDrawingCanvas& canvas, int baseThicknessPx);
void dashHorizontal(int count, int thicknessPx, int desiredGapPx, const BoxDrawingCanvas& canvas,
                    int baseThicknessPx);
void dashVertical(int count, int thicknessPx, int desiredGapPx, const BoxDrawingCanvas& canvas,
                  int baseThicknessPx);
void arc(Corner corner, int thicknessPx, const BoxDrawingCanvas& canvas);
void lightDiagonalUpperRightToLowerLeft(int thicknessPx, const BoxDrawingCanvas& canvas);
void lightDiagonalUpperLeftToLowerRight(int thicknessPx, const BoxDrawingCanvas& canvas);

} // namespace pallux::BoxDrawingRenderer
