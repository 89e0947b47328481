/*
 * Turns a Powerline code point into a packed kind and side through a lookup table, and derives
 * from that value how the shape is painted and whether it gets a join strip. The flame outlines
 * are kept as contour pieces whose end points meet, so the solid and the thin path are assembled
 * from shared data in different orders. Callers must test the side before the kind, because an
 * undrawn code point carries kind 0, which is also the filled triangle.
 */
#include "engine/frame/PowerlineRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace pallux::PowerlineRenderer {

namespace {

constexpr uint32_t firstCodePoint = 0xE0B0;

// The kind goes in the high byte and the side in the low one, matching shapeKind() and
// shapeSide(): shape(10, 1) is 0x0A01.
constexpr uint16_t shape(uint8_t kind, uint8_t side) {
    return static_cast<uint16_t>(kind << 8 | side);
}
constexpr uint16_t notDrawn = shape(0, sideNotDrawn);

// Indexed by code point minus firstCodePoint, so the undrawn entries must stay in place to keep
// U+E0D6 at index 38. The array's length is also the upper bound in glyph().
constexpr std::array<uint16_t, 40> shapes = {
    shape(0, 1),  shape(1, 1),  shape(0, 0), shape(1, 0), // U+E0B0-U+E0B3 triangles and chevrons
    shape(2, 1),  shape(3, 1),  shape(2, 0), shape(3, 0), // U+E0B4-U+E0B7 half discs and outlines
    shape(4, 1),  shape(6, 1),  shape(4, 0), shape(7, 0), // U+E0B8-U+E0BB
    shape(5, 1),  shape(7, 0),  shape(5, 0), shape(6, 1), // U+E0BC-U+E0BF
    shape(8, 1),  shape(9, 1),  shape(8, 0), shape(9, 0), // U+E0C0-U+E0C3 flames
    notDrawn,     notDrawn,     notDrawn,    notDrawn,    // U+E0C4-U+E0D5
    notDrawn,     notDrawn,     notDrawn,    notDrawn,    //
    notDrawn,     notDrawn,     notDrawn,    notDrawn,    //
    notDrawn,     notDrawn,     notDrawn,    notDrawn,    //
    notDrawn,     notDrawn,                               //
    shape(10, 0), shape(10, 1),                           // U+E0D6, U+E0D7 inverted arrows
};

constexpr FlameSegment move(double x, double y) {
    return {FlameSegment::Op::move, 0, 0, 0, 0, x, y};
}
constexpr FlameSegment line(double x, double y) {
    return {FlameSegment::Op::line, 0, 0, 0, 0, x, y};
}
constexpr FlameSegment curve(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    return {FlameSegment::Op::curve, c1x, c1y, c2x, c2y, x, y};
}

// Runs from (2157.17, 445.633), the point where upperContour ends, to the bottom of the flat edge.
// Its opening move is what starts the solid path.
constexpr FlameSegment lowerContour[] = {
    move(2157.17, 445.633),
    curve(1962.06, 357.672, 1714.88, 239.342, 1616.59, 239.101),
    curve(1569.17, 238.987, 1486.07, 221.028, 1392.25, 253.274),
    curve(1245.91, 303.555, 1063.72, 418.728, 994.192, 362.44),
    curve(917.992, 300.784, 905.246, 278.838, 805.399, 247.271),
    line(821.927, 233.929),
    curve(905.483, 166.467, 922.354, 77.4551, 1054.89, 54.7725),
    curve(1136.74, 40.7676, 1238.29, 55.0156, 1319.64, 78.1855),
    curve(1191.88, 3.97754, 1007.37, -17.9238, 879.504, -16.3516),
    curve(715.842, -14.3398, 525.757, 162.711, 345.399, 94.4902),
    curve(263.871, 63.6289, 161.86, -26.9697, 167.859, -138.188),
    line(168.824, -156.082),
    curve(279.217, -97.0234, 345.249, -108.88, 450.019, -166.715),
    curve(527.24, -209.336, 617.42, -210.514, 702.477, -230.545),
    curve(556.852, -255.031, 423.041, -327.984, 281.979, -294.123),
    curve(125.055, -256.453, -49.3613, -525.24, -200.971, -496.67),
};

// Has no move of its own: it continues from lowerContour's last point (-200.971, -496.67) and ends
// where upperContour takes over.
constexpr FlameSegment flatEdge[] = {
    curve(-196.96, -279.114, -194.395, 1058.37, -194.519, 1348.09),
    curve(-194.58, 1490.43, -204.668, 1676.29, -201.389, 1845.66),
};

constexpr FlameSegment upperContour[] = {
    curve(-144.492, 1843.4, -150.387, 1833.88, -99.2002, 1775.53),
    curve(10.9062, 1660.2, 148.43, 1731.66, 260.156, 1801.83),
    curve(367.912, 1869.49, 476.387, 1879.91, 579.878, 1828.5),
    curve(449.878, 1832.89, 410.693, 1760.81, 323.836, 1658.59),
    curve(297.757, 1627.91, 198.798, 1596.31, 145.898, 1557.81),
    curve(118.434, 1537.83, 98.5342, 1508.98, 122.329, 1477.18),
    curve(225.405, 1339.43, 472.99, 1536.32, 547.34, 1588.14),
    curve(688.859, 1686.77, 792.757, 1714.67, 944.408, 1646.55),
    curve(1089.46, 1581.41, 1195.5, 1618.08, 1312.36, 1685.85),
    curve(1205.44, 1586.31, 1098.31, 1565.83, 951.386, 1512.45),
    curve(870.913, 1483.21, 825.922, 1436.71, 816.5, 1386.12),
    curve(802.2, 1309.32, 870.771, 1236.25, 988.992, 1214.43),
    curve(1193.33, 1176.71, 1353.72, 1342.82, 1529.92, 1396.21),
    curve(1749.13, 1462.64, 1961.54, 1426.49, 2166.16, 1319.97),
    curve(2362.82, 1217.6, 2533.46, 1146.58, 2722.16, 1245.58),
    curve(2419.64, 979.899, 2025.04, 1300.62, 1690.26, 1076.74),
    curve(1589.48, 1009.34, 1525.91, 960.363, 1407, 929.312),
    line(1423.18, 915.136),
    curve(1494.92, 852.272, 1625.93, 848.675, 1704.8, 832.277),
    curve(1757.12, 821.396, 1813.92, 824.847, 1861.32, 833.605),
    curve(1765.17, 788.387, 1679.65, 755.136, 1564.7, 748.968),
    curve(1401.42, 740.213, 1281.46, 759.489, 1151.41, 619.893),
    line(1128.74, 595.568),
    line(1161.56, 600.862),
    curve(1224.16, 610.959, 1343.92, 511.806, 1460.6, 444.534),
    curve(1534.25, 402.074, 1609.84, 390.877, 1649.74, 379.385),
    curve(1727.55, 356.962, 1966.83, 400.936, 2157.17, 445.633),
};

// Must equal flatEdge's last point, because upperContour begins with a curve and takes its start
// from the current point.
constexpr FlameSegment thinStart = move(-201.389, 1845.66);

std::vector<FlameSegment> makeSolid() {
    std::vector<FlameSegment> path(std::begin(lowerContour), std::end(lowerContour));
    path.insert(path.end(), std::begin(flatEdge), std::end(flatEdge));
    path.insert(path.end(), std::begin(upperContour), std::end(upperContour));
    return path;
}

// Starts at the top of the flat edge and ends at its bottom, leaving that side open. A second move
// in the middle would split the stroke into two subpaths and lose the join between the contours.
std::vector<FlameSegment> makeThin() {
    std::vector<FlameSegment> path{thinStart};
    path.insert(path.end(), std::begin(upperContour), std::end(upperContour));
    // The lower contour without its opening move, which is where the upper one ended.
    path.insert(path.end(), std::begin(lowerContour) + 1, std::end(lowerContour));
    return path;
}

} // namespace

uint16_t glyph(uint32_t codePoint) {
    // Without the lower bound the unsigned subtraction below would wrap. U+E0B4 passes and reads
    // index 4, giving 0x0201: kind 2, side 1.
    if (codePoint < firstCodePoint || codePoint >= firstCodePoint + shapes.size()) return notDrawn;
    return shapes[codePoint - firstCodePoint];
}

PathPainting painting(uint8_t kind) {
    switch (kind) {
    case 1:
    case 3:
    case 6:
    case 7:
    case 9:
        return PathPainting::stroke;
    case 10:
        // Even-odd leaves the inner triangle empty whichever way the two outlines wind.
        return PathPainting::fillEvenOdd;
    default:
        return PathPainting::fillNonZero;
    }
}

bool hasJoinStrip(uint8_t kind) {
    return kind == 0 || kind == 2 || kind == 4 || kind == 5 || kind == 8;
}

std::span<const FlameSegment> solidFlamePath() {
    // Built once, on the first call; the static vector is never changed afterwards, so the
    // returned span stays valid for later callers.
    static const std::vector<FlameSegment> path = makeSolid();
    return path;
}

std::span<const FlameSegment> thinFlamePath() {
    static const std::vector<FlameSegment> path = makeThin();
    return path;
}

std::optional<FrameRect> devicePixelJoinRect(uint32_t codePoint, const FrameRect& transformedCellRect) {
    const uint16_t g = glyph(codePoint);
    // The side test is needed as well as the kind test: notDrawn has kind 0, for which
    // hasJoinStrip() is true.
    if (shapeSide(g) == sideNotDrawn || !hasJoinStrip(shapeKind(g))) return std::nullopt;
    const FrameRect& r = transformedCellRect;
    // Ordering the edges keeps the result right for a rectangle whose transform flipped an axis.
    const double left = std::min(r.minX(), r.maxX());
    const double right = std::max(r.minX(), r.maxX());
    // For a cell from x 20 to 30, side 1 gives a strip at 19 and side 0 one at 30, both outside
    // the cell.
    const double x = shapeSide(g) == sideRight ? left - 1 : right;
    return FrameRect{x, std::min(r.minY(), r.maxY()), 1, std::abs(r.height)};
}

} // namespace pallux::PowerlineRenderer
