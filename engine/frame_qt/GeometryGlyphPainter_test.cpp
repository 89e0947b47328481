#include "engine/frame_qt/GeometryGlyphPainter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <vector>

#include "engine/frame/PowerlineRenderer.h"
#include "engine/frame_qt/BoxDrawingRenderer.h"
#include "engine/frame_qt/PowerlinePath.h"

namespace pallux {
namespace {

const QColor ink(200, 40, 30);
const FrameColor inkColor{200 / 255.0, 40 / 255.0, 30 / 255.0, 1};

// A transparent image of `width` x `height` device pixels at `scale` device pixels per point.
QImage canvas(int width, int height, double scale = 1) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    return image;
}

bool isInk(const QImage& image, int x, int y) {
    return image.pixel(x, y) == ink.rgba();
}
bool isEmpty(const QImage& image, int x, int y) {
    return qAlpha(image.pixel(x, y)) == 0;
}

// The device rows of column x that carry any paint.
std::vector<int> paintedRows(const QImage& image, int x) {
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if (!isEmpty(image, x, y)) rows.push_back(y);
    return rows;
}

// Runs of ink along device row y, as (start, length).
std::vector<std::pair<int, int>> inkRuns(const QImage& image, int y) {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < image.width(); ++x) {
        if (!isInk(image, x, y)) continue;
        if (!runs.empty() && runs.back().first + runs.back().second == x) {
            ++runs.back().second;
        } else {
            runs.push_back({x, 1});
        }
    }
    return runs;
}

void drawBox(QImage& image, uint32_t codePoint, QPointF origin, QSizeF size, double scale, int base) {
    QPainter p(&image);
    BoxDrawingRenderer::draw(codePoint, p, origin, size, scale, ink, base);
}

TEST(BoxDrawingRenderer, LightHorizontalFillsTheCentreBandOfWholePixelRows) {
    // A 16 x 33 cell with thickness 2: lt = 31 div 2 = 15, lb = 17.
    QImage image = canvas(16, 33);
    drawBox(image, 0x2500, {0, 0}, {16, 33}, 1, 2);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(paintedRows(image, x), (std::vector<int>{15, 16})) << x;
        EXPECT_TRUE(isInk(image, x, 15) && isInk(image, x, 16)) << x;
    }
}

TEST(BoxDrawingRenderer, ArmsOfNeighbouringCellsJoinWithoutGapOrThickerSpot) {
    // ─ ┼ ─ at scale 2 (base 2): one band of rows across all three cells; ┼'s vertical arm runs the
    // whole height in the same two columns.
    QImage image = canvas(3 * 20, 40, 2);
    QPainter p(&image);
    for (int i = 0; i < 3; ++i)
        BoxDrawingRenderer::draw(i == 1 ? 0x253C : 0x2500, p, {i * 10.0, 0}, {10, 20}, 2, ink, 2);
    p.end();
    for (int x = 0; x < image.width(); ++x) {
        const bool centreColumn = x == 29 || x == 30; // (20 - 2) div 2 = 9, plus the cell's 20
        EXPECT_EQ(paintedRows(image, x).size(), centreColumn ? 40u : 2u) << x;
        EXPECT_TRUE(isInk(image, x, 19) && isInk(image, x, 20)) << x;
    }
}

TEST(BoxDrawingRenderer, DoubleCornersNestAndTheCrossLeavesItsCentreEmpty) {
    // A 20 x 20 cell, t = 2: light band 9..11, double lines 7..9 and 11..13.
    QImage corner = canvas(20, 20);
    drawBox(corner, 0x2554, {0, 0}, {20, 20}, 1, 2); // ╔
    // Outer lines meet at (7, 7), inner ones at (11, 11); the gap between them stays empty.
    EXPECT_TRUE(isInk(corner, 7, 7));
    EXPECT_TRUE(isInk(corner, 19, 7) && isInk(corner, 7, 19));
    EXPECT_TRUE(isInk(corner, 11, 11) && isInk(corner, 12, 12));
    EXPECT_TRUE(isEmpty(corner, 9, 9) && isEmpty(corner, 10, 15) && isEmpty(corner, 15, 10));
    EXPECT_TRUE(isEmpty(corner, 6, 6) && isEmpty(corner, 8, 0));

    QImage cross = canvas(20, 20);
    drawBox(cross, 0x256C, {0, 0}, {20, 20}, 1, 2); // ╬
    for (int y = 9; y < 11; ++y)
        for (int x = 9; x < 11; ++x)
            EXPECT_TRUE(isEmpty(cross, x, y)) << x << "," << y;
    // Each quadrant shows a right-angled corner of its own.
    EXPECT_TRUE(isInk(cross, 8, 8) && isInk(cross, 11, 11) && isInk(cross, 8, 11) && isInk(cross, 11, 8));
    EXPECT_TRUE(isEmpty(cross, 6, 6) && isEmpty(cross, 13, 13));
}

TEST(BoxDrawingRenderer, ArmsMeetTheCentreWhereTheirNeighboursNeedThem) {
    // A 20 x 20 cell, t = 2: light bands 9..11 both ways, double lines 7..9 and 11..13.
    struct Probe {
        uint32_t codePoint;
        int x, y;
        bool inked;
    };
    const Probe probes[] = {
        {0x2510, 10, 9, true},   // ┐: the left arm runs on to lr and the down arm starts at lt,
        {0x2510, 11, 9, false},  //    so the corner is square with nothing beyond it
        {0x2510, 10, 8, false},  //
        {0x2552, 9, 7, true},    // ╒: the down arm starts at dt, the top of the double's upper line,
        {0x2552, 9, 6, false},   //
        {0x2552, 8, 7, false},   //    and the right arm's lines start at ll
        {0x2552, 9, 12, true},   //
        {0x2574, 10, 10, true},  // ╴: the left arm alone runs to lr
        {0x2574, 11, 10, false}, //
        {0x250D, 13, 8, true},   // ┍: the heavy right arm is four rows, 8..12, from the light down arm
        {0x250D, 13, 11, true},  //
        {0x250D, 13, 12, false}, //
        {0x250D, 9, 7, false},   //    which starts at the heavy band's top
        {0x250D, 9, 8, true},    //
    };
    for (const Probe& probe : probes) {
        QImage image = canvas(20, 20);
        drawBox(image, probe.codePoint, {0, 0}, {20, 20}, 1, 2);
        EXPECT_EQ(isInk(image, probe.x, probe.y), probe.inked)
            << std::hex << probe.codePoint << std::dec << " at " << probe.x << "," << probe.y;
    }
}

TEST(BoxDrawingRenderer, DashesSplitTheCellByTheGapRule) {
    // ┈ in a 22-pixel cell with t = 2: gap 2, dashes 4, 4, 3, 3 from x = 1.
    QImage image = canvas(22, 30);
    drawBox(image, 0x2508, {0, 0}, {22, 30}, 1, 2);
    const std::vector<std::pair<int, int>> dashes{{1, 4}, {7, 4}, {13, 3}, {18, 3}};
    EXPECT_EQ(inkRuns(image, 14), dashes);
    EXPECT_EQ(inkRuns(image, 15), dashes);
    EXPECT_TRUE(paintedRows(image, 1) == (std::vector<int>{14, 15}));

    // Too narrow for three dashes: one solid line.
    QImage narrow = canvas(5, 12);
    drawBox(narrow, 0x2504, {0, 0}, {5, 12}, 1, 2);
    EXPECT_EQ(inkRuns(narrow, 5), (std::vector<std::pair<int, int>>{{0, 5}}));

    // A vertical dashed line starts at the cell's top edge.
    QImage vertical = canvas(10, 22);
    drawBox(vertical, 0x250A, {0, 0}, {10, 22}, 1, 2);
    EXPECT_EQ(paintedRows(vertical, 4), (std::vector<int>{0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 17, 18, 19}));
}

TEST(BoxDrawingRenderer, RoundedCornerJoinsItsArmsWithAnAntiAliasedArc) {
    // ╭ in a 16 x 32 cell: the arms reach the right and bottom edges on the centre bands, the arc
    // bends between them, and the quadrant away from the arms stays empty.
    QImage image = canvas(16, 32);
    drawBox(image, 0x256D, {0, 0}, {16, 32}, 1, 2);
    EXPECT_TRUE(isInk(image, 15, 15) && isInk(image, 15, 16)); // right arm at the edge
    EXPECT_TRUE(isInk(image, 7, 31) && isInk(image, 8, 31));   // down arm at the edge
    EXPECT_TRUE(isEmpty(image, 2, 2) && isEmpty(image, 2, 28) && isEmpty(image, 13, 2));
    // The bend: something is painted diagonally between the arms' ends, partly covered pixels
    // included.
    bool bend = false, partial = false;
    for (int y = 15; y < 21; ++y)
        for (int x = 7; x < 13; ++x) {
            const int a = qAlpha(image.pixel(x, y));
            bend |= a > 0;
            partial |= a > 0 && a < 255;
        }
    EXPECT_TRUE(bend);
    EXPECT_TRUE(partial);
}

TEST(BlockElements, LowerHalfAboveUpperHalfLeavesNoUnfilledRow) {
    // Cells 17 points high at scale 1, anti-aliasing off: the half edges at 8.5 are snapped
    // outward, so the two halves overlap rather than part.
    const GeometryGlyphMetrics metrics{{10, 17}, 1, 1, false};
    QImage image = canvas(10, 34);
    QPainter p(&image);
    const BlockElementRenderItem lower{0, 1, 0x2584, *BlockElementMapping::mapping(0x2584), inkColor};
    const BlockElementRenderItem upper{0, 1, 0x2580, *BlockElementMapping::mapping(0x2580), inkColor};
    drawBlockElements({&lower, 1}, {0, 0}, p, metrics);
    drawBlockElements({&upper, 1}, {0, 17}, p, metrics);
    p.end();
    for (int x = 0; x < 10; ++x) {
        std::vector<int> expected;
        for (int y = 8; y < 26; ++y)
            expected.push_back(y);
        EXPECT_EQ(paintedRows(image, x), expected) << x;
        for (int y = 8; y < 26; ++y)
            EXPECT_TRUE(isInk(image, x, y)) << x << "," << y;
    }
}

TEST(BlockElements, ShadesWideCellsAndQuadrants) {
    const GeometryGlyphMetrics metrics{{8, 16}, 2, 1, false};
    QImage image = canvas(3 * 16, 32, 2);
    QPainter p(&image);
    FrameColor translucent = inkColor;
    translucent.alpha = 0.8;
    const std::vector<BlockElementRenderItem> items{
        {0, 1, 0x2592, *BlockElementMapping::mapping(0x2592), translucent}, // medium shade at 0.8
        {1, 2, 0x259F, *BlockElementMapping::mapping(0x259F), inkColor},    // three quadrants, wide
    };
    drawBlockElements(items, {0, 0}, p, metrics);
    p.end();
    EXPECT_NEAR(qAlpha(image.pixel(5, 5)), 0.4 * 255, 1.5);
    // The wide cell's quadrants are a whole cell wide each; its upper-left one keeps the background.
    EXPECT_TRUE(isEmpty(image, 16, 0) && isEmpty(image, 31, 15));
    EXPECT_TRUE(isInk(image, 32, 0) && isInk(image, 47, 15) && isInk(image, 16, 16) && isInk(image, 47, 31));
}

TEST(BlockElements, AntiAliasedEdgesAreNotSnapped) {
    // A 9-point cell's left half ends at 4.5 points: half covered with anti-aliasing, whole without.
    QImage snapped = canvas(9, 9);
    QImage smooth = canvas(9, 9);
    for (auto [image, antiAlias] : {std::pair{&snapped, false}, std::pair{&smooth, true}}) {
        QPainter p(image);
        drawBlockElement(*BlockElementMapping::mapping(0x258C), p, QRectF(0, 0, 9, 9), 1, ink, antiAlias);
    }
    EXPECT_TRUE(isInk(snapped, 4, 4));
    EXPECT_GT(qAlpha(smooth.pixel(4, 4)), 0);
    EXPECT_LT(qAlpha(smooth.pixel(4, 4)), 255);
    EXPECT_TRUE(isInk(smooth, 3, 4) && isEmpty(smooth, 5, 4));
}

TEST(PowerlinePath, NoPathForScalesAtOrBelowZeroOrCodePointsWithoutAShape) {
    const QRectF cell(0, 0, 9, 18);
    EXPECT_TRUE(PowerlineRenderer::path(0xE0B0, cell, 2, 2));
    EXPECT_FALSE(PowerlineRenderer::path(0xE0B0, cell, 0, 2));
    EXPECT_FALSE(PowerlineRenderer::path(0xE0B0, cell, 2, -1));
    EXPECT_FALSE(PowerlineRenderer::path(0xE0C8, cell, 2, 2));
    EXPECT_FALSE(PowerlineRenderer::path(0x41, cell, 2, 2));
}

TEST(PowerlinePath, ShapesSitOnTheSnappedCellWithTheApexAtTheRoundedMiddle) {
    // A cell at fractional points is snapped outward to the 2x device grid.
    const auto triangle = *PowerlineRenderer::path(0xE0B0, QRectF(0.3, 0.2, 9, 18), 2, 2);
    EXPECT_EQ(triangle.elementCount(), 4); // move, two lines, back to the start
    EXPECT_EQ(QPointF(triangle.elementAt(0)), QPointF(0, 18.5));
    EXPECT_EQ(QPointF(triangle.elementAt(1)), QPointF(9.5, 9.0)); // (0 + 18.5) / 2 = 9.25 -> 9 on the grid
    EXPECT_EQ(QPointF(triangle.elementAt(2)), QPointF(0, 0));

    const auto mirrored = *PowerlineRenderer::path(0xE0B2, QRectF(0, 0, 9, 18), 1, 1);
    EXPECT_EQ(QPointF(mirrored.elementAt(0)), QPointF(9, 18));
    EXPECT_EQ(QPointF(mirrored.elementAt(1)), QPointF(0, 9));

    // The half disc reaches the far edge, and only just.
    const auto disc = *PowerlineRenderer::path(0xE0B4, QRectF(0, 0, 9, 18), 1, 1);
    EXPECT_NEAR(disc.boundingRect().right(), 9, 0.01);
    EXPECT_TRUE(disc.contains(QPointF(8.9, 9)));
    EXPECT_FALSE(disc.contains(QPointF(8.9, 4)));

    // A flame's design box overhangs the cell by one device pixel above and below: the thin flame
    // starts at the top of the missing flat edge and ends at its bottom.
    const auto thin = *PowerlineRenderer::path(0xE0C1, QRectF(0, 0, 9, 18), 2, 2);
    EXPECT_NEAR(thin.elementAt(0).x, 0, 0.01);
    EXPECT_NEAR(thin.elementAt(0).y, -0.5, 0.01);
    EXPECT_NEAR(thin.elementAt(thin.elementCount() - 1).x, 0, 0.01);
    EXPECT_NEAR(thin.elementAt(thin.elementCount() - 1).y, 18.5, 0.01);
    const QRectF flame = PowerlineRenderer::path(0xE0C0, QRectF(0, 0, 9, 18), 2, 2)->boundingRect();
    EXPECT_NEAR(flame.right(), 9, 0.01);
    const QRectF mirroredFlame = PowerlineRenderer::path(0xE0C2, QRectF(0, 0, 9, 18), 2, 2)->boundingRect();
    EXPECT_NEAR(mirroredFlame.left(), 0, 0.01);
}

TEST(PowerlineGlyphs, FilledArrowClosesTheSeamWithADevicePixelStrip) {
    // Scale 2, a 9 x 18 point cell at column 1: the cell spans device columns 18..35.
    const GeometryGlyphMetrics metrics{{9, 18}, 2, 0.5, false};
    QImage image = canvas(3 * 18, 36, 2);
    QPainter p(&image);
    const std::vector<PowerlineRenderItem> items{{1, 1, 0xE0B0, inkColor}};
    drawPowerlineGlyphs(items, {0, 0}, BufferLine::RenderLineMode::single, p, metrics);
    p.end();
    for (int y = 0; y < 36; ++y) {
        EXPECT_TRUE(isInk(image, 17, y)) << y; // the strip, one device pixel left of the cell
        EXPECT_TRUE(isEmpty(image, 16, y)) << y;
    }
    EXPECT_TRUE(isInk(image, 18, 18) && isInk(image, 33, 18)); // towards the apex at mid height
    EXPECT_TRUE(isEmpty(image, 34, 1) && isEmpty(image, 34, 34));
    for (int y = 0; y < 36; ++y)
        EXPECT_TRUE(isEmpty(image, 36, y)) << y; // nothing right of the cell

    // Mirrored, the strip lies just right of the cell.
    QImage mirrored = canvas(3 * 18, 36, 2);
    QPainter m(&mirrored);
    const std::vector<PowerlineRenderItem> left{{1, 1, 0xE0B2, inkColor}};
    drawPowerlineGlyphs(left, {0, 0}, BufferLine::RenderLineMode::single, m, metrics);
    m.end();
    for (int y = 0; y < 36; ++y)
        EXPECT_TRUE(isInk(mirrored, 36, y) && isEmpty(mirrored, 17, y)) << y;
}

TEST(PowerlineGlyphs, StrokedAndInvertedShapesHaveNoStripAndStayInTheirCell) {
    const GeometryGlyphMetrics metrics{{9, 18}, 2, 0.5, false};
    for (uint32_t cp : {0xE0B1u, 0xE0B5u, 0xE0B9u, 0xE0C1u, 0xE0D6u, 0xE0D7u}) {
        QImage image = canvas(3 * 18, 36, 2);
        QPainter p(&image);
        const std::vector<PowerlineRenderItem> items{{1, 1, cp, inkColor}};
        drawPowerlineGlyphs(items, {0, 0}, BufferLine::RenderLineMode::single, p, metrics);
        p.end();
        int inside = 0;
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < image.width(); ++x) {
                const bool inCell = x >= 18 && x < 36;
                if (!inCell) {
                    EXPECT_TRUE(isEmpty(image, x, y))
                        << std::hex << cp << " at " << std::dec << x << "," << y;
                }
                inside += inCell && !isEmpty(image, x, y);
            }
        EXPECT_GT(inside, 20) << std::hex << cp;
    }
    // The inverted arrow fills the corners and leaves the triangle's inside to the background.
    QImage inverted = canvas(18, 36, 2);
    QPainter p(&inverted);
    drawPowerlineGlyph(0xE0D7, p, QRectF(0, 0, 9, 18), 2, 2, ink, 1);
    p.end();
    EXPECT_TRUE(isInk(inverted, 16, 1) && isInk(inverted, 16, 34));
    EXPECT_TRUE(isEmpty(inverted, 2, 18) && isEmpty(inverted, 8, 18));
}

TEST(PowerlineGlyphs, ChevronStrokeIsTheBaseThicknessWide) {
    // Scale 1, base 3 (underline 2 x 1.35 rounds to 3): the chevron's line crosses the middle of
    // the cell's first column about three device pixels deep.
    const GeometryGlyphMetrics metrics{{20, 20}, 1, 2, false};
    ASSERT_EQ(metrics.baseLineThicknessPx(), 3);
    QImage image = canvas(20, 20);
    QPainter p(&image);
    const std::vector<PowerlineRenderItem> items{{0, 1, 0xE0B1, inkColor}};
    drawPowerlineGlyphs(items, {0, 0}, BufferLine::RenderLineMode::single, p, metrics);
    p.end();
    double coverage = 0;
    for (int x = 0; x < 20; ++x)
        coverage += qAlpha(image.pixel(x, 5)) / 255.0;
    // The line rises one pixel in two, so a row crosses a 3-pixel stroke over 3 / sin(atan(1/2)),
    // about 6.7 pixels; a 2- or 4-pixel stroke would cover 4.5 or 8.9.
    EXPECT_GT(coverage, 6.0);
    EXPECT_LT(coverage, 7.5);
}

TEST(PowerlineGlyphs, DoubleWidthRowsKeepTheStripOneDevicePixelWide) {
    // The row painter doubles the row horizontally; the strip is half a point in the row's own
    // coordinates at scale 1 so that it lands on one device pixel.
    const GeometryGlyphMetrics metrics{{10, 20}, 1, 0.5, false};
    QImage image = canvas(60, 20);
    QPainter p(&image);
    p.scale(2, 1);
    const std::vector<PowerlineRenderItem> items{{1, 1, 0xE0B0, inkColor}};
    drawPowerlineGlyphs(items, {0, 0}, BufferLine::RenderLineMode::doubleWidth, p, metrics);
    p.end();
    for (int y = 0; y < 20; ++y)
        EXPECT_TRUE(isInk(image, 19, y) && isEmpty(image, 18, y)) << y;
}

// Every geometry glyph drawn into a sheet, one cell each: each paints inside its own cell, and only
// there, apart from the diagonals' overshoot and the join strips. With PALLUX_GEOMETRY_SHEET set
// to a file name the sheet is saved there as a PNG to look at.
TEST(GeometryGlyphs, EveryCharacterPaintsItsOwnCell) {
    constexpr double scale = 2;
    constexpr int cellWpx = 20, cellHpx = 40, columns = 16;
    std::vector<uint32_t> codePoints;
    for (uint32_t cp = 0x2500; cp <= 0x259F; ++cp)
        codePoints.push_back(cp);
    for (uint32_t cp = 0xE0B0; cp <= 0xE0D7; ++cp)
        if (PowerlineRenderer::isShape(cp)) codePoints.push_back(cp);
    const int rows = static_cast<int>((codePoints.size() + columns - 1) / columns);
    // Cells are two apart, with an empty cell between neighbours to catch paint that strays.
    QImage sheet(2 * columns * cellWpx, 2 * rows * cellHpx, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    sheet.setDevicePixelRatio(scale);
    QImage alone = canvas(sheet.width(), sheet.height(), scale);
    const GeometryGlyphMetrics metrics{{cellWpx / scale, cellHpx / scale}, scale, 0.5, false};

    for (size_t i = 0; i < codePoints.size(); ++i) {
        const uint32_t cp = codePoints[i];
        const int col = 2 * static_cast<int>(i % columns);
        const QPointF lineOrigin(0, 2.0 * static_cast<double>(i / columns) * cellHpx / scale);
        alone.fill(Qt::transparent);
        for (QImage* target : {&sheet, &alone}) {
            QPainter p(target);
            if (cp < 0x2580) {
                const BoxDrawingRenderItem item{col, 1, cp, inkColor};
                drawBoxDrawings({&item, 1}, lineOrigin, p, metrics);
            } else if (cp < 0x25A0) {
                const BlockElementRenderItem item{col, 1, cp, *BlockElementMapping::mapping(cp), inkColor};
                drawBlockElements({&item, 1}, lineOrigin, p, metrics);
            } else {
                const PowerlineRenderItem item{col, 1, cp, inkColor};
                drawPowerlineGlyphs({&item, 1}, lineOrigin, BufferLine::RenderLineMode::single, p, metrics);
            }
        }
        const int x0 = col * cellWpx, y0 = static_cast<int>(lineOrigin.y() * scale);
        const bool overshoots = cp >= 0x2571 && cp <= 0x2573;
        // A diagonal runs past the corners and its stroke is half its width wide either side.
        const int slack = overshoots ? 3 : 0;
        const int strip = PowerlineRenderer::devicePixelJoinRect(cp, FrameRect{}) ? 1 : 0;
        int inside = 0, outside = 0;
        for (int y = 0; y < alone.height(); ++y)
            for (int x = 0; x < alone.width(); ++x) {
                if (isEmpty(alone, x, y)) continue;
                const bool in = x >= x0 - slack - strip && x < x0 + cellWpx + slack + strip &&
                                y >= y0 - slack && y < y0 + cellHpx + slack;
                (in ? inside : outside) += 1;
            }
        EXPECT_GT(inside, 0) << std::hex << cp;
        EXPECT_EQ(outside, 0) << std::hex << cp;
    }
    if (const char* path = std::getenv("PALLUX_GEOMETRY_SHEET")) sheet.save(path);
}

} // namespace
} // namespace pallux
