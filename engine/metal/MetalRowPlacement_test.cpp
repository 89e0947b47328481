#include "engine/metal/MetalRowPlacement.h"

#include <gtest/gtest.h>

namespace pallux {
namespace {

using Mode = BufferLine::RenderLineMode;

// A 100 x 40 point view of 10 x 20 point cells, baseline 5 points above each cell's bottom.
RowPlacementGeometry geometry(double scale = 1, int64_t screenRow = 0) {
    RowPlacementGeometry g;
    g.viewHeight = 40;
    g.cellWidth = 10;
    g.cellHeight = 20;
    g.yOffset = 5;
    g.viewWidthPx = 100 * scale;
    g.scale = scale;
    g.screenRow = screenRow;
    return g;
}

PreparedGlyph glyphAt(double x0, double width, double bearingY, double height) {
    PreparedGlyph glyph;
    glyph.x0 = x0;
    glyph.x1 = x0 + width;
    glyph.bearingY = bearingY;
    glyph.height = height;
    glyph.u1 = 1;
    glyph.v1 = 1;
    glyph.color = {1, 1, 1, 1};
    return glyph;
}

TEST(MetalRowPlacement, GlyphCornersSnapToWholePixelsKeepingTheirSize) {
    PreparedRow row;
    row.glyphs = {glyphAt(10.5, 3, 0, 4), glyphAt(-0.5, 3, 0.25, 4)};
    row.glyphs[1].usesColorAtlas = true;
    // Row 0 of a 40-point view: its bottom at 20, its baseline at 25.
    const RowDrawData data = placeRow(row, geometry());
    ASSERT_EQ(data.glyphCellsGray.size(), 1u);
    ASSERT_EQ(data.glyphCellsColor.size(), 1u);
    EXPECT_EQ(data.glyphCellsGray[0].position, (MetalFloat2{11, 25}));
    EXPECT_EQ(data.glyphCellsGray[0].size, (MetalFloat2{3, 4}));
    EXPECT_EQ(data.glyphCellsColor[0].position, (MetalFloat2{-1, 25}));
}

TEST(MetalRowPlacement, LinePatternsAtScaleTwo) {
    struct Case {
        UnderlineStyle style;
        std::vector<float> starts;
        float width;
    };
    // Thickness 2 px over a 20 px span from x 4.
    for (const Case& c : {Case{UnderlineStyle::dotted, {4, 10, 16, 22}, 2}, Case{UnderlineStyle::dashed, {4, 12, 20}, 4},
                          Case{UnderlineStyle::single, {4}, 20}}) {
        std::vector<ColorCell> cells;
        appendUnderlineSegments(4, 24, 50, 2, {1, 0, 0, 1}, c.style, 2, Mode::single, std::nullopt, 0, cells);
        ASSERT_EQ(cells.size(), c.starts.size()) << int(c.style);
        for (size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(cells[i].position.x, c.starts[i]) << int(c.style) << " " << i;
            EXPECT_EQ(cells[i].size.x, c.width) << int(c.style) << " " << i;
            EXPECT_EQ(cells[i].position.y, 49);
            EXPECT_EQ(cells[i].size.y, 2);
        }
    }
    // Curly: 2 px steps along a sine of wavelength 8 px and amplitude 2 px.
    std::vector<ColorCell> wave;
    appendUnderlineSegments(0, 8, 50, 2, {1, 0, 0, 1}, UnderlineStyle::curly, 2, Mode::single, std::nullopt, 0, wave);
    ASSERT_EQ(wave.size(), 4u);
    EXPECT_FLOAT_EQ(wave[0].position.y, 49);
    EXPECT_FLOAT_EQ(wave[1].position.y, 51);
    EXPECT_NEAR(wave[2].position.y, 49, 1e-5);
    EXPECT_FLOAT_EQ(wave[3].position.y, 47);
    // A span narrower than a dash still gets its cut piece.
    std::vector<ColorCell> narrow;
    appendUnderlineSegments(0, 3, 50, 2, {1, 0, 0, 1}, UnderlineStyle::dashed, 2, Mode::single, std::nullopt, 0, narrow);
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_EQ(narrow[0].size.x, 3);
}

TEST(MetalRowPlacement, DoubleUnderlinesAndTranslucentBackgrounds) {
    PreparedRow row;
    PreparedDecoration underline;
    underline.isDouble = true;
    underline.thicknessPx = 1;
    underline.position = -2;
    underline.doubleGap = 1;
    underline.color = {0, 1, 0, 1};
    underline.spans = {{0, 10, 0}};
    row.decorations = {underline};
    row.backgrounds = {{1, 2, {1, 0, 0, 0.5f}}};
    RowPlacementGeometry g = geometry();
    g.translucentCellBackgroundAlpha = 0.5;
    const RowDrawData data = placeRow(row, g);
    ASSERT_EQ(data.decorationCells.size(), 2u);
    // Baseline at 25: the first line centred at 23, the second doubleGap + 1 = 2 points lower.
    EXPECT_EQ(data.decorationCells[0].position.y, 22.5f);
    EXPECT_EQ(data.decorationCells[1].position.y, 20.5f);
    ASSERT_EQ(data.backgroundCells.size(), 1u);
    EXPECT_EQ(data.backgroundCells[0].color, (MetalFloat4{0.5f, 0, 0, 0.5f}));
    EXPECT_EQ(data.backgroundCells[0].position, (MetalFloat2{10, 20}));
    EXPECT_EQ(data.backgroundCells[0].size, (MetalFloat2{20, 20}));
}

TEST(MetalRowPlacement, LineModesDoubleAroundTheirPivotAndClipToTheRow) {
    // A glyph filling the cell height (bitmap bottom 5 below the baseline, 20 high) at x 20.
    PreparedRow row;
    row.glyphs = {glyphAt(20, 5, -5, 20)};
    row.backgrounds = {{0, 1, {0, 0, 1, 1}}};

    row.renderMode = Mode::doubleWidth;
    RowDrawData wide = placeRow(row, geometry());
    ASSERT_EQ(wide.glyphCellsGray.size(), 1u);
    EXPECT_EQ(wide.glyphCellsGray[0].position, (MetalFloat2{40, 20}));
    EXPECT_EQ(wide.glyphCellsGray[0].size, (MetalFloat2{10, 20}));
    EXPECT_EQ(wide.backgroundCells[0].size.x, 20);

    // Top half: doubled about the row's top (40), only the part inside the row (20 ... 40) stays,
    // which is the glyph's upper half.
    row.renderMode = Mode::doubledTop;
    RowDrawData top = placeRow(row, geometry());
    ASSERT_EQ(top.glyphCellsGray.size(), 1u);
    EXPECT_EQ(top.glyphCellsGray[0].position.y, 20);
    EXPECT_EQ(top.glyphCellsGray[0].size.y, 20);
    EXPECT_FLOAT_EQ(top.glyphCellsGray[0].texOrigin.y, 0.5f);
    EXPECT_FLOAT_EQ(top.glyphCellsGray[0].texSize.y, 0.5f);

    // Bottom half: doubled about the row's bottom (20), the lower half stays.
    row.renderMode = Mode::doubledDown;
    RowDrawData down = placeRow(row, geometry());
    ASSERT_EQ(down.glyphCellsGray.size(), 1u);
    EXPECT_EQ(down.glyphCellsGray[0].position.y, 20);
    EXPECT_FLOAT_EQ(down.glyphCellsGray[0].texOrigin.y, 0);
    EXPECT_FLOAT_EQ(down.glyphCellsGray[0].texSize.y, 0.5f);

    // Past half the view's width a doubled glyph leaves the view: the clip drops it.
    row.glyphs[0] = glyphAt(60, 5, -5, 20);
    EXPECT_TRUE(placeRow(row, geometry()).glyphCellsGray.empty());

    // Row 1 sits one cell lower.
    row.renderMode = Mode::single;
    EXPECT_EQ(placeRow(row, geometry(1, 1)).glyphCellsGray[0].position.y, 0);
}

TEST(MetalRowPlacement, ClippingFollowsTextureCoordinates) {
    const ClipRect clip{0, 0, 10, 10};
    const auto cut = clipRect({5, 5, 15, 15, 0, 0, 1, 1}, clip);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->x1, 10);
    EXPECT_FLOAT_EQ(cut->u1, 0.5f);
    EXPECT_FLOAT_EQ(cut->v1, 0.5f);
    EXPECT_FALSE(clipRect({12, 0, 15, 5, 0, 0, 1, 1}, clip));
    EXPECT_FALSE(clipRect({1, 1, 1, 5, 0, 0, 1, 1}, clip));
    EXPECT_TRUE(clipRect({1, 1, 1, 5, 0, 0, 1, 1}, std::nullopt));
}

} // namespace
} // namespace pallux
