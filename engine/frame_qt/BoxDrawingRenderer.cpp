/*
 * Paints line-drawing characters as geometry measured in whole device pixels. The entry point
 * converts the cell size to pixels, puts the colour in the painter's brush and picks a routine:
 * dashes from a table, arcs and diagonals by code point, and the rest as four arms meeting at the
 * centre. Straight strokes all end in the canvas's box, which clamps them to the cell and converts
 * back to points. The routines take their colour from the brush, so it must be set before they are
 * called.
 */
#include "engine/frame_qt/BoxDrawingRenderer.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace pallux::BoxDrawingRenderer {

namespace {

using W8 = BoxLineWeight;

// The fill colour of the canvas's painter: its brush.
const QColor& fillColor(const BoxDrawingCanvas& canvas) {
    return canvas.painter->brush().color();
}

// Rounds to the nearest pixel, halves away from zero: a width of 8.4 points at scale 2 is 16.8 and
// becomes 17.
int roundedPx(double v) {
    return static_cast<int>(std::lround(v));
}

// Pixel rows (or columns) of the light, heavy and double bands across a span of `extent` pixels.
struct Bands {
    int light0, light1; // light band; also the gap between the two lines of a double
    int heavy0, heavy1;
    int double0, double1; // outer edges of a double: its lines are double0..light0 and light1..double1
};

// Centres each band, with an odd spare pixel on the far side. For extent 17 and t 2, light is
// 7..9, heavy 6..10 and double 5..11, so the two lines of the double are 5..7 and 9..11. The
// clamps keep the bands inside a cell too small for them.
Bands bands(int extent, int t) {
    Bands b;
    b.light0 = std::max(0, extent - t) / 2;
    b.light1 = std::min(b.light0 + t, extent);
    b.heavy0 = std::max(0, extent - 2 * t) / 2;
    b.heavy1 = std::min(b.heavy0 + 2 * t, extent);
    b.double0 = std::max(0, b.light0 - t);
    b.double1 = std::min(b.light1 + t, extent);
    return b;
}

} // namespace

// Clamping comes before the emptiness test, so a stroke wholly outside the cell collapses to zero
// size and is dropped.
void BoxDrawingCanvas::box(int x1, int y1, int x2, int y2) const {
    x1 = std::clamp(x1, 0, W);
    x2 = std::clamp(x2, 0, W);
    y1 = std::clamp(y1, 0, H);
    y2 = std::clamp(y2, 0, H);
    if (x2 <= x1 || y2 <= y1) return;
    // Dividing by scale turns pixels into points: at scale 2, x1 = 3 lies 1.5 points right of the
    // origin.
    painter->fillRect(
        QRectF(origin.x() + x1 / scale, origin.y() + y1 / scale, (x2 - x1) / scale, (y2 - y1) / scale),
        fillColor(*this));
}

// y is the top edge of the stroke, not its middle; callers centre it themselves.
void hline(const BoxDrawingCanvas& canvas, int x1, int x2, int y, int thicknessPx) {
    canvas.box(x1, y, x2, y + thicknessPx);
}

void vline(const BoxDrawingCanvas& canvas, int y1, int y2, int x, int thicknessPx) {
    canvas.box(x, y1, x + thicknessPx, y2);
}

// Settles first where each arm ends, since that depends on the weights of the lines crossing it,
// and then places each arm's rectangles between the cell edge and that end.
void linesChar(const Lines& lines, const BoxDrawingCanvas& canvas, int baseThicknessPx) {
    // At least 1 pixel, so that the light band is never empty.
    const int t = std::max({baseThicknessPx, canvas.minPx, 1});
    const int W = canvas.W;
    const int H = canvas.H;
    const Bands hb = bands(H, t); // horizontal lines: y ranges
    const Bands vb = bands(W, t); // vertical lines: x ranges
    const int lt = hb.light0, lb = hb.light1, ht = hb.heavy0, hbot = hb.heavy1, dt = hb.double0,
              db = hb.double1;
    const int ll = vb.light0, lr = vb.light1, hl = vb.heavy0, hr = vb.heavy1, dl = vb.double0,
              dr = vb.double1;
    const W8 up = lines.up, right = lines.right, down = lines.down, left = lines.left;

    // Where the vertical arms meet the centre.
    int upEnd, downStart;
    // A heavy crossing line takes precedence: the vertical arms run through its whole band to the
    // far edge, so a thinner arm leaves no notch at a corner.
    if (left == W8::heavy || right == W8::heavy) {
        upEnd = hbot;
        downStart = ht;
    } else if (left == right && up != down) {
        // Here left and right match while up and down differ. With no horizontal line, the two
        // arms overlap across the light band and so join.
        if (left == W8::none) {
            upEnd = lb;
            downStart = lt;
        } else {
            // A line already crosses here, so each arm stops at the near edge of the light band.
            // With double left and right and a light down arm, the arm starts at lb and the gap
            // between the two lines stays open.
            upEnd = lt;
            downStart = lb;
        }
    } else if (left == W8::doubled || right == W8::doubled) {
        // The arm runs to the outer edge of the double's far line, which closes a corner: right
        // double and down light give downStart = dt.
        upEnd = db;
        downStart = dt;
    } else {
        upEnd = lb;
        downStart = lt;
    }

    // Where the horizontal arms meet the centre, the same with the roles exchanged.
    int leftEnd, rightStart;
    if (up == W8::heavy || down == W8::heavy) {
        leftEnd = hr;
        rightStart = hl;
    } else if (up == down && left != right) {
        if (up == W8::none) {
            leftEnd = lr;
            rightStart = ll;
        } else {
            leftEnd = ll;
            rightStart = lr;
        }
    } else if (up == W8::doubled || down == W8::doubled) {
        leftEnd = dr;
        rightStart = dl;
    } else {
        leftEnd = lr;
        rightStart = ll;
    }

    // Where two double arms meet, the inner lines stop at the gap's inner edge and the outer lines
    // run on, so the corners nest.
    switch (up) {
    case W8::light:
        canvas.box(ll, 0, lr, upEnd);
        break;
    case W8::heavy:
        canvas.box(hl, 0, hr, upEnd);
        break;
    case W8::doubled:
        // With up and right doubled and the others none, this left line runs down to db and the
        // right one stops at lt, which forms the nested corner.
        canvas.box(dl, 0, ll, left == W8::doubled ? lt : upEnd);
        canvas.box(lr, 0, dr, right == W8::doubled ? lt : upEnd);
        break;
    case W8::none:
        break;
    }
    switch (right) {
    case W8::light:
        canvas.box(rightStart, lt, W, lb);
        break;
    case W8::heavy:
        canvas.box(rightStart, ht, W, hbot);
        break;
    case W8::doubled:
        // The upper line forms its corner with the up arm and the lower line with the down arm, so
        // each tests its own neighbour.
        canvas.box(up == W8::doubled ? lr : rightStart, dt, W, lt);
        canvas.box(down == W8::doubled ? lr : rightStart, lb, W, db);
        break;
    case W8::none:
        break;
    }
    switch (down) {
    case W8::light:
        canvas.box(ll, downStart, lr, H);
        break;
    case W8::heavy:
        canvas.box(hl, downStart, hr, H);
        break;
    case W8::doubled:
        canvas.box(dl, left == W8::doubled ? lb : downStart, ll, H);
        canvas.box(lr, right == W8::doubled ? lb : downStart, dr, H);
        break;
    case W8::none:
        break;
    }
    switch (left) {
    case W8::light:
        canvas.box(0, lt, leftEnd, lb);
        break;
    case W8::heavy:
        canvas.box(0, ht, leftEnd, hbot);
        break;
    case W8::doubled:
        canvas.box(0, dt, up == W8::doubled ? ll : leftEnd, lt);
        canvas.box(0, lb, down == W8::doubled ? ll : leftEnd, db);
        break;
    case W8::none:
        break;
    }
}

// Splits the width into dashes and as many gaps. With W 20, count 3 and a wanted gap of 4, the gap
// becomes 3 and leaves 11 pixels, giving dashes at 1..5, 8..12 and 15..18. Counts outside 2 to 4
// draw nothing.
void dashHorizontal(int count, int thicknessPx, int desiredGapPx, const BoxDrawingCanvas& canvas,
                    int baseThicknessPx) {
    const int n = count;
    if (n < 2 || n > 4) return;
    const int W = canvas.W;
    const int H = canvas.H;
    if (W < 2 * n) {
        // Too narrow for dashes: one solid line.
        const int th = std::max(1, baseThicknessPx);
        hline(canvas, 0, W, std::max(0, H - th) / 2, th);
        return;
    }
    // The cap lets the gaps take at most half the width; as W is at least 2 * n here, each dash
    // keeps at least 1 pixel.
    const int gap = std::min(W / (2 * n), desiredGapPx);
    const int total = W - n * gap;
    const int len = total / n;
    const int extra = total % n;
    const int y = std::max(0, H - thicknessPx) / 2;
    // Half a gap goes before the first dash and the rest after the last, so the gap across two
    // neighbouring cells is as wide as the others: 2 + 1 in the example.
    int x = gap / 2;
    for (int i = 0; i < n; ++i) {
        // The remainder goes to the first dashes, one pixel each, so dashes and gaps fill W
        // exactly.
        const int dash = len + (i < extra ? 1 : 0);
        hline(canvas, x, x + dash, y, thicknessPx);
        x += dash + gap;
    }
}

void dashVertical(int count, int thicknessPx, int desiredGapPx, const BoxDrawingCanvas& canvas,
                  int baseThicknessPx) {
    const int n = count;
    if (n < 2 || n > 4) return;
    const int W = canvas.W;
    const int H = canvas.H;
    if (H < 2 * n) {
        const int th = std::max(1, baseThicknessPx);
        vline(canvas, 0, H, std::max(0, W - th) / 2, th);
        return;
    }
    // With H 20, count 3 and a wanted gap of 4, the dashes are 0..4, 7..11 and 14..17, and the
    // whole last gap of 3 lies at the bottom edge.
    const int gap = std::min(H / (2 * n), desiredGapPx);
    const int total = H - n * gap;
    const int len = total / n;
    const int extra = total % n;
    const int x = std::max(0, W - thicknessPx) / 2;
    // Vertical dashes start at the cell's top edge, with no half gap above the first.
    int y = 0;
    for (int i = 0; i < n; ++i) {
        const int dash = len + (i < extra ? 1 : 0);
        vline(canvas, y, y + dash, x, thicknessPx);
        y += dash + gap;
    }
}

// Joins two straight arms with a quarter ring. With W 10, H 20 and t 2, the arms' centre lines
// cross at (5, 10) and r is 3. For down and right the arms start at y 13 and x 8, and the ring
// around (8, 13) has radii 4 and 2, so it meets them at x 4..6 and y 9..11.
void arc(Corner corner, int thicknessPx, const BoxDrawingCanvas& canvas) {
    const int t = std::max(1, thicknessPx);
    const int W = canvas.W;
    const int H = canvas.H;
    const int hy = std::max(0, H - t) / 2;
    const int vx = std::max(0, W - t) / 2;
    const double cx = vx + t / 2.0;
    const double cy = hy + t / 2.0;
    const double r = std::min(0.3 * std::min(W, H), std::max(0.0, 0.5 * std::min(W, H) - t / 2.0));

    const bool goesUp = corner == Corner::upAndLeft || corner == Corner::upAndRight;
    const bool goesRight = corner == Corner::upAndRight || corner == Corner::downAndRight;
    auto clampX = [&](double v) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(W))); };
    auto clampY = [&](double v) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(H))); };
    // Rounding goes towards the centre, so an arm with a fractional end overlaps the curve instead
    // of leaving a gap.
    if (goesUp) {
        vline(canvas, 0, clampY(std::ceil(cy - r)), vx, t);
    } else {
        vline(canvas, clampY(std::floor(cy + r)), H, vx, t);
    }
    if (goesRight) {
        hline(canvas, clampX(std::floor(cx + r)), W, hy, t);
    } else {
        hline(canvas, 0, clampX(std::ceil(cx - r)), hy, t);
    }

    const double ax = goesRight ? cx + r : cx - r;
    const double ay = goesUp ? cy - r : cy + r;
    const double outer = r + t / 2.0;
    if (!(outer > 0)) return;
    const double inner = std::max(0.0, r - t / 2.0);

    QPainter& p = *canvas.painter;
    p.save();
    // The ring is given in pixels, so the painter is moved and scaled to pixel units for this
    // part; the arms above were converted by box.
    p.translate(canvas.origin);
    p.scale(1 / canvas.scale, 1 / canvas.scale);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Keeps only the quarter of the ring that faces the cell's centre, up to where the arms begin.
    const double clipX0 = goesRight ? 0 : ax;
    const double clipX1 = goesRight ? ax : W;
    const double clipY0 = goesUp ? ay : 0;
    const double clipY1 = goesUp ? H : ay;
    p.setClipRect(QRectF(clipX0, clipY0, clipX1 - clipX0, clipY1 - clipY0), Qt::IntersectClip);
    QPainterPath ring;
    // Odd-even filling makes the inner circle a hole. When r is at most t / 2 there is no inner
    // circle and the quarter is solid.
    ring.setFillRule(Qt::OddEvenFill);
    ring.addEllipse(QPointF(ax, ay), outer, outer);
    if (inner > 0) ring.addEllipse(QPointF(ax, ay), inner, inner);
    p.fillPath(ring, fillColor(canvas));
    p.restore();
}

namespace {

void diagonal(int thicknessPx, const BoxDrawingCanvas& canvas, bool fromUpperRight) {
    const double W = canvas.W;
    const double H = canvas.H;
    const double s = canvas.scale;
    // How far the line runs past each corner, so that diagonals of neighbouring cells meet.
    const double ex = std::min(1.0, W / H);
    // Scaling the two overruns by the cell's proportions keeps the slope: with W 10 and H 20, ex
    // is 0.5 and ey is 1, and 21 / 10.5 is still 2.
    const double ey = std::min(1.0, H / W);
    int w = std::max(thicknessPx, canvas.minPx);
    // Strokes wider than 1 pixel get one more: a thickness of 2 is drawn as 3.
    if (w > 1) w += 1;
    const double width = std::max(w, canvas.minPx) / s;
    const double left = canvas.origin.x() - (ex / 2) / s;
    const double right = canvas.origin.x() + (W + ex / 2) / s;
    const double top = canvas.origin.y() - (ey / 2) / s;
    const double bottom = canvas.origin.y() + (H + ey / 2) / s;

    QPainter& p = *canvas.painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // The pen must take its colour before the brush is cleared below, because fillColor reads the
    // brush.
    QPen pen(fillColor(canvas), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (fromUpperRight) {
        p.drawLine(QPointF(right, top), QPointF(left, bottom));
    } else {
        p.drawLine(QPointF(left, top), QPointF(right, bottom));
    }
    // Brings back the brush, from which the second diagonal of U+2573 takes its colour.
    p.restore();
}

struct DashStyle {
    uint32_t codePoint;
    bool horizontal;
    int count;
    bool heavy;
    // fourOrLight is 4 pixels or the light thickness, whichever is more; the other two make the
    // gap as wide as that line.
    enum class Gap { fourOrLight, light, heavy } gap;
};

constexpr DashStyle dashStyles[] = {
    {0x2504, true, 3, false, DashStyle::Gap::fourOrLight},
    {0x2505, true, 3, true, DashStyle::Gap::fourOrLight},
    {0x2506, false, 3, false, DashStyle::Gap::fourOrLight},
    {0x2507, false, 3, true, DashStyle::Gap::fourOrLight},
    {0x2508, true, 4, false, DashStyle::Gap::fourOrLight},
    {0x2509, true, 4, true, DashStyle::Gap::fourOrLight},
    {0x250A, false, 4, false, DashStyle::Gap::fourOrLight},
    {0x250B, false, 4, true, DashStyle::Gap::fourOrLight},
    {0x254C, true, 2, false, DashStyle::Gap::light},
    {0x254D, true, 2, true, DashStyle::Gap::heavy},
    {0x254E, false, 2, false, DashStyle::Gap::heavy},
    {0x254F, false, 2, true, DashStyle::Gap::heavy},
};

} // namespace

void lightDiagonalUpperRightToLowerLeft(int thicknessPx, const BoxDrawingCanvas& canvas) {
    diagonal(thicknessPx, canvas, true);
}

void lightDiagonalUpperLeftToLowerRight(int thicknessPx, const BoxDrawingCanvas& canvas) {
    diagonal(thicknessPx, canvas, false);
}

void draw(uint32_t codePoint, QPainter& painter, QPointF cellOrigin, QSizeF cellSize, double scale,
          const QColor& color, int baseThicknessPx) {
    // The negated test also rejects a scale that is NaN.
    if (codePoint < 0x2500 || codePoint > 0x257F || !(scale > 0)) return;
    BoxDrawingCanvas canvas;
    canvas.painter = &painter;
    canvas.origin = cellOrigin;
    canvas.scale = scale;
    // At least 1 pixel each way, which keeps the divisions by W and H in diagonal defined.
    canvas.W = std::max(1, roundedPx(cellSize.width() * scale));
    canvas.H = std::max(1, roundedPx(cellSize.height() * scale));
    canvas.minPx = std::max(1, roundedPx(scale));
    // With scale 2 and a base of 1, minPx is 2, so light is 2 and heavy 4.
    const int light = std::max(baseThicknessPx, canvas.minPx);
    const int heavy = 2 * light;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const DashStyle& d : dashStyles) {
        if (d.codePoint != codePoint) continue;
        const int thickness = d.heavy ? heavy : light;
        const int gap = d.gap == DashStyle::Gap::fourOrLight ? std::max(4, light)
                        : d.gap == DashStyle::Gap::light     ? light
                                                             : heavy;
        if (d.horizontal) {
            dashHorizontal(d.count, thickness, gap, canvas, baseThicknessPx);
        } else {
            dashVertical(d.count, thickness, gap, canvas, baseThicknessPx);
        }
        // This early exit needs its own restore to match the save above.
        painter.restore();
        return;
    }
    switch (codePoint) {
    case 0x256D:
        arc(Corner::downAndRight, light, canvas);
        break;
    case 0x256E:
        arc(Corner::downAndLeft, light, canvas);
        break;
    case 0x256F:
        arc(Corner::upAndLeft, light, canvas);
        break;
    case 0x2570:
        arc(Corner::upAndRight, light, canvas);
        break;
    case 0x2571:
        lightDiagonalUpperRightToLowerLeft(light, canvas);
        break;
    case 0x2572:
        lightDiagonalUpperLeftToLowerRight(light, canvas);
        break;
    case 0x2573:
        lightDiagonalUpperRightToLowerLeft(light, canvas);
        lightDiagonalUpperLeftToLowerRight(light, canvas);
        break;
    default:
        // Takes the base thickness because linesChar applies the minimum itself. The dereference
        // needs lines to have an entry for each code point of the range not handled above.
        linesChar(*lines(codePoint), canvas, baseThicknessPx);
        break;
    }
    painter.restore();
}

} // namespace pallux::BoxDrawingRenderer
