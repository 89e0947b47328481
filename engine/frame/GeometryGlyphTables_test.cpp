/*
 * Pins down the lookup tables and small rules behind glyphs drawn by geometry: Powerline shapes
 * and flame outlines, box-drawing arms, block elements and the stroke thickness. The tables are
 * checked against literal rows, and code points just outside a range must give no result, so
 * widening a table means changing these expectations. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "engine/frame/BlockElementMapping.h"
#include "engine/frame/BoxDrawingLines.h"
#include "engine/frame/GeometryGlyphItems.h"
#include "engine/frame/PowerlineRenderer.h"

namespace pallux {
namespace {

using namespace PowerlineRenderer;

TEST(PowerlineRenderer, ShapeTableGivesEveryCodePointItsKindAndSide) {
    struct Row {
        uint32_t codePoint;
        uint8_t kind;
        uint8_t side;
    };
    // Pairs such as U+E0B9 and U+E0BF share both kind and side, so the packed value does not lead
    // back to one code point.
    const Row rows[] = {
        {0xE0B0, 0, 1}, {0xE0B1, 1, 1}, {0xE0B2, 0, 0},  {0xE0B3, 1, 0},  {0xE0B4, 2, 1}, {0xE0B5, 3, 1},
        {0xE0B6, 2, 0}, {0xE0B7, 3, 0}, {0xE0B8, 4, 1},  {0xE0B9, 6, 1},  {0xE0BA, 4, 0}, {0xE0BB, 7, 0},
        {0xE0BC, 5, 1}, {0xE0BD, 7, 0}, {0xE0BE, 5, 0},  {0xE0BF, 6, 1},  {0xE0C0, 8, 1}, {0xE0C1, 9, 1},
        {0xE0C2, 8, 0}, {0xE0C3, 9, 0}, {0xE0D6, 10, 0}, {0xE0D7, 10, 1},
    };
    for (const Row& r : rows) {
        // The kind sits above the low eight bits and the side in them: U+E0B4 gives 2 << 8 | 1 =
        // 513. U+E0B2 packs to 0, so zero is a real shape and cannot mean undrawn.
        EXPECT_EQ(glyph(r.codePoint), r.kind << 8 | r.side) << std::hex << r.codePoint;
        EXPECT_TRUE(isShape(r.codePoint));
    }
    for (uint32_t cp = 0xE0C4; cp <= 0xE0D5; ++cp)
        EXPECT_EQ(shapeSide(glyph(cp)), sideNotDrawn) << std::hex << cp;
    // Both neighbours of the range are here, and the largest uint32_t catches a lookup that would
    // index past its table.
    for (uint32_t cp : {0u, 0x41u, 0xE0AFu, 0xE0D8u, 0x2500u, 0x10FFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(shapeSide(glyph(cp)), sideNotDrawn) << std::hex << cp;
        EXPECT_FALSE(isShape(cp));
    }
}

TEST(PowerlineRenderer, PaintingAndJoinRectFollowTheKind) {
    EXPECT_EQ(painting(0), PathPainting::fillNonZero);
    EXPECT_EQ(painting(8), PathPainting::fillNonZero);
    EXPECT_EQ(painting(10), PathPainting::fillEvenOdd);
    for (uint8_t kind : {1, 3, 6, 7, 9})
        EXPECT_EQ(painting(kind), PathPainting::stroke);

    // The cell spans x 20 to 38, so a join strip is the one-pixel column at 19 or at 38. Outlines,
    // kind 10 and undrawn code points get none.
    const FrameRect cell{20, 40, 18, 36};
    EXPECT_EQ(devicePixelJoinRect(0xE0B0, cell), (FrameRect{19, 40, 1, 36})); // left of the cell
    EXPECT_EQ(devicePixelJoinRect(0xE0B2, cell), (FrameRect{38, 40, 1, 36})); // right of it
    EXPECT_EQ(devicePixelJoinRect(0xE0C0, cell), (FrameRect{19, 40, 1, 36}));
    for (uint32_t cp : {0xE0B1u, 0xE0B5u, 0xE0C1u, 0xE0D6u, 0xE0C8u, 0x41u})
        EXPECT_FALSE(devicePixelJoinRect(cp, cell)) << std::hex << cp;
}

TEST(PowerlineRenderer, FlameOutlinesEndWhereTheyJoin) {
    const auto solid = solidFlamePath();
    // A wrong size stops the test here, before front() and back() could read an empty path.
    ASSERT_EQ(solid.size(), 16u + 2u + 27u);
    EXPECT_EQ(solid.front().op, FlameSegment::Op::move);
    // The upper contour ends where the lower one started, so the solid flame closes on itself.
    EXPECT_EQ(solid.back().x, solid.front().x);
    EXPECT_EQ(solid.back().y, solid.front().y);

    const auto thin = thinFlamePath();
    ASSERT_EQ(thin.size(), 1u + 27u + 15u);
    EXPECT_EQ(thin.front().op, FlameSegment::Op::move);
    EXPECT_EQ(thin.front().x, -201.389); // the top of the flat edge, which the thin flame leaves out
    // A second move would break the thin flame's stroke into separate pieces.
    for (size_t i = 1; i < thin.size(); ++i)
        EXPECT_NE(thin[i].op, FlameSegment::Op::move) << i;
    EXPECT_EQ(thin.back().x, -200.971);
    EXPECT_EQ(thin.back().y, -496.67);
}

TEST(BoxDrawingLines, ArmsComeFromTheCharacterNames) {
    using W = BoxLineWeight;
    using BoxDrawingRenderer::Lines;
    struct Row {
        uint32_t codePoint;
        Lines lines; // up, right, down, left
    };
    const Row rows[] = {
        {0x2500, {W::none, W::light, W::none, W::light}},
        {0x2503, {W::heavy, W::none, W::heavy, W::none}},
        {0x250D, {W::none, W::heavy, W::light, W::none}},   // DOWN LIGHT AND RIGHT HEAVY
        {0x251E, {W::heavy, W::light, W::light, W::none}},  // UP HEAVY AND RIGHT DOWN LIGHT
        {0x2523, {W::heavy, W::heavy, W::heavy, W::none}},  // HEAVY VERTICAL AND RIGHT
        {0x2545, {W::light, W::light, W::heavy, W::heavy}}, // LEFT DOWN HEAVY AND RIGHT UP LIGHT
        {0x2552, {W::none, W::doubled, W::light, W::none}}, // DOWN SINGLE AND RIGHT DOUBLE
        {0x2554, {W::none, W::doubled, W::doubled, W::none}},
        {0x256C, {W::doubled, W::doubled, W::doubled, W::doubled}},
        {0x254C, {W::none, W::light, W::none, W::light}}, // "DOUBLE DASH" is no weight
        {0x2574, {W::none, W::none, W::none, W::light}},
        {0x257C, {W::none, W::heavy, W::none, W::light}}, // LIGHT LEFT AND HEAVY RIGHT
        {0x257F, {W::heavy, W::none, W::light, W::none}},
    };
    // A code point without lines gives an empty optional, which never equals the expected arms.
    for (const Row& r : rows)
        EXPECT_EQ(BoxDrawingRenderer::lines(r.codePoint), r.lines) << std::hex << r.codePoint;
    EXPECT_FALSE(BoxDrawingRenderer::lines(0x24FF));
    EXPECT_FALSE(BoxDrawingRenderer::lines(0x2580));
}

TEST(BlockElementMapping, CoversTheRangeWithEighthsAndShades) {
    for (uint32_t cp = 0x2580; cp <= 0x259F; ++cp)
        EXPECT_TRUE(BlockElementMapping::mapping(cp)) << std::hex << cp;
    EXPECT_FALSE(BlockElementMapping::mapping(0x257F));
    EXPECT_FALSE(BlockElementMapping::mapping(0x25A0));

    // The numbers are eighths of the cell, left, right, top, bottom, with y growing downward: the
    // lower half block covers x 0 to 8 and y 4 to 8.
    EXPECT_EQ(BlockElementMapping::mapping(0x2584)->front(),
              (BlockElementRect{0, 8, 4, 8, BlockAlpha::full}));
    EXPECT_EQ(BlockElementMapping::mapping(0x2592)->front(),
              (BlockElementRect{0, 8, 0, 8, BlockAlpha::medium}));
    const auto three = *BlockElementMapping::mapping(0x259F);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], (BlockElementRect{4, 8, 0, 4, BlockAlpha::full}));

    EXPECT_EQ(blockAlphaFromValue(0.75), BlockAlpha::dark);
    EXPECT_EQ(blockAlphaFromValue(0.25), BlockAlpha::light);
    // A value has to match a shade: 0.3 is not rounded to the nearby 0.25.
    EXPECT_FALSE(blockAlphaFromValue(0.3));
}

TEST(GeometryGlyphItems, BaseLineThicknessTakesTheLargestOfOneTheScaleAndTheUnderline) {
    EXPECT_EQ(geometryBaseLineThicknessPx(2, 0.5), 2); // max(1, 2, round(1.35))
    EXPECT_EQ(geometryBaseLineThicknessPx(1, 0.5), 1);
    EXPECT_EQ(geometryBaseLineThicknessPx(2, 1.2), 3); // round(3.24)
    // The scale and the underline product are both 0 here, so the minimum of one pixel decides.
    EXPECT_EQ(geometryBaseLineThicknessPx(0, 0), 1);
}

} // namespace
} // namespace pallux
