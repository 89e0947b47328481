#include "engine/frame_qt/PowerlinePath.h"

#include <cmath>

#include "engine/frame/PowerlineRenderer.h"

namespace pallux::PowerlineRenderer {

namespace {

// The flame design space's extent along x (flat edge to tip) and y (bottom to top).
constexpr double flameMinX = -200.971;
constexpr double flameWidth = 2923.131;
constexpr double flameMinY = -496.67;
constexpr double flameHeight = 2342.33;

struct SnappedCell {
    double left, right, top, bottom, mid;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

void addFlame(QPainterPath& path, std::span<const FlameSegment> segments, const SnappedCell& c,
              bool pointsRight, double scaleY) {
    // The flame reaches one device pixel past the cell at the top and at the bottom; the painter's
    // clip trims it. Design y grows upward, so it is flipped here into the cell's y-down space.
    const double yBase = c.bottom + 1 / scaleY;
    const double ySpan = c.height() + 2 / scaleY;
    auto map = [&](double x, double y) {
        const double along = c.width() * (x - flameMinX) / flameWidth;
        return QPointF(pointsRight ? c.left + along : c.right - along,
                       yBase - ySpan * (y - flameMinY) / flameHeight);
    };
    for (const FlameSegment& s : segments) {
        switch (s.op) {
        case FlameSegment::Op::move:
            path.moveTo(map(s.x, s.y));
            break;
        case FlameSegment::Op::line:
            path.lineTo(map(s.x, s.y));
            break;
        case FlameSegment::Op::curve:
            path.cubicTo(map(s.c1x, s.c1y), map(s.c2x, s.c2y), map(s.x, s.y));
            break;
        }
    }
}

} // namespace

std::optional<QPainterPath> path(uint32_t codePoint, const QRectF& cellRect, double scaleX, double scaleY) {
    const uint16_t g = glyph(codePoint);
    const uint8_t side = shapeSide(g);
    if (side == sideNotDrawn || !(scaleX > 0) || !(scaleY > 0)) return std::nullopt;

    SnappedCell c;
    c.left = std::floor(scaleX * cellRect.left()) / scaleX;
    c.right = std::ceil(scaleX * (cellRect.left() + cellRect.width())) / scaleX;
    c.top = std::floor(scaleY * cellRect.top()) / scaleY;
    c.bottom = std::ceil(scaleY * (cellRect.top() + cellRect.height())) / scaleY;
    // A mid height on a half pixel goes to the upper of the two rows, as rounding half up does in
    // y-up coordinates; with y down that is rounding half down.
    c.mid = std::ceil(scaleY * (c.top + c.bottom) * 0.5 - 0.5) / scaleY;
    const double w = c.width();
    const double h = c.height();
    const bool pointsRight = side == sideRight;
    const double base = pointsRight ? c.left : c.right;
    const double apex = pointsRight ? c.right : c.left;
    const double towardApex = pointsRight ? 1 : -1;

    QPainterPath p;
    // Qt's paths fill by the even-odd rule unless told otherwise; only kind 10 wants that.
    p.setFillRule(Qt::WindingFill);
    auto triangle = [&] {
        p.moveTo(base, c.bottom);
        p.lineTo(apex, c.mid);
        p.lineTo(base, c.top);
        p.closeSubpath();
    };
    switch (shapeKind(g)) {
    case 0:
        triangle();
        break;
    case 1:
        p.moveTo(base, c.bottom);
        p.lineTo(apex, c.mid);
        p.lineTo(base, c.top);
        break;
    case 2: {
        // A cubic whose control points lie 4/3 of the width out reaches the apex edge at mid height.
        const double controlX = base + towardApex * (4.0 / 3.0) * w;
        p.moveTo(base, c.bottom);
        p.cubicTo(controlX, c.bottom, controlX, c.top, base, c.top);
        p.closeSubpath();
        break;
    }
    case 3: {
        // Starts and ends a third of the height beyond the cell, a quarter width behind the flat
        // edge; the clip cuts what leaves the cell.
        const double x0 = pointsRight ? c.left - w / 4 : c.right + w / 4;
        const double controlX = pointsRight ? c.left + 1.75 * w : c.right - 1.75 * w;
        p.moveTo(x0, c.bottom + h / 3);
        p.quadTo(controlX, c.top + h / 2, x0, c.top - h / 3);
        break;
    }
    case 4: // right angle at the flat edge's lower corner
        p.moveTo(base, c.bottom);
        p.lineTo(apex, c.bottom);
        p.lineTo(base, c.top);
        p.closeSubpath();
        break;
    case 5: // right angle at the flat edge's upper corner
        p.moveTo(base, c.top);
        p.lineTo(apex, c.top);
        p.lineTo(base, c.bottom);
        p.closeSubpath();
        break;
    case 6: // top left to bottom right
        p.moveTo(c.left, c.top);
        p.lineTo(c.right, c.bottom);
        break;
    case 7: // bottom left to top right
        p.moveTo(c.left, c.bottom);
        p.lineTo(c.right, c.top);
        break;
    case 8:
        addFlame(p, solidFlamePath(), c, pointsRight, scaleY);
        p.closeSubpath();
        break;
    case 9:
        addFlame(p, thinFlamePath(), c, pointsRight, scaleY);
        break;
    case 10:
        p.addRect(QRectF(c.left, c.top, w, h));
        triangle();
        p.setFillRule(Qt::OddEvenFill);
        break;
    default:
        return std::nullopt;
    }
    return p;
}

} // namespace pallux::PowerlineRenderer
