#include "engine/frame/GlyphSlotFit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeFontHandle.h"

namespace pallux {
namespace {

using Placement = TerminalGlyphPlacementPolicy::Placement;

// A 10 x 20 cell; ascent 12 and descent 3 leave 5 points free, so the baseline lies
// ceil(3) + floor(5 / 2) = 5 points above the cell's bottom, 15 below its top.
GlyphFitMetrics view() {
    GlyphFitMetrics m;
    m.cellSize = FrameSize{10, 20};
    m.ascent = 12;
    m.descent = 3;
    return m;
}

TerminalGlyphPlacementPolicy policy(Placement placement,
                                    std::optional<int64_t> maximumCellWidth = std::nullopt,
                                    TerminalGlyphPadding padding = {},
                                    std::optional<FrameRect> relativeBounds = std::nullopt) {
    return {placement, maximumCellWidth, relativeBounds, padding};
}

void expectFit(const GlyphSlotFit& fit, const GlyphSlotFit& expected, const std::string& name) {
    EXPECT_NEAR(fit.dx, expected.dx, 1e-9) << name;
    EXPECT_NEAR(fit.dy, expected.dy, 1e-9) << name;
    EXPECT_NEAR(fit.scaleX, expected.scaleX, 1e-9) << name;
    EXPECT_NEAR(fit.scaleY, expected.scaleY, 1e-9) << name;
}

TEST(GlyphSlotFit, BaselineOffsetLeavesHalfTheFreeHeightBelow) {
    EXPECT_DOUBLE_EQ(view().baselineOffset(), 5);
    GlyphFitMetrics m = view();
    m.descent = 3.2;
    m.leading = 0.5; // ceil(15.7) = 16 leaves 4 free: ceil(3.7) + 2
    EXPECT_DOUBLE_EQ(m.baselineOffset(), 6);
    // From the font set's normal font; a cell size that is not positive counts as none.
    const FrameFontSet fonts(std::make_shared<test_support::FakeFontHandle>(1), nullptr, nullptr, nullptr);
    EXPECT_FALSE(GlyphFitMetrics::of(fonts, FrameSize{0, 20}).cellSize);
    const GlyphFitMetrics of = GlyphFitMetrics::of(fonts, FrameSize{8, 17});
    EXPECT_EQ(of.cellSize, (FrameSize{8, 17}));
    EXPECT_DOUBLE_EQ(of.ascent, fonts.normal()->ascent());
    EXPECT_DOUBLE_EQ(of.descent, fonts.normal()->descent());
}

TEST(GlyphSlotFit, SlotAndFallbackFits) {
    struct Case {
        const char* name;
        GlyphFitGlyph glyph;
        int64_t columnWidth;
        GlyphSlotFit expected;
    };
    const std::vector<Case> cases = {
        {"one column: never fitted", {40, {0, -10, 40, 10}}, 1, {0, 0, 1, 1}},
        {"no advance", {0, {0, -10, 40, 10}}, 2, {0, 0, 1, 1}},
        {"fits two cells: centred by its advance", {16, {1, -12, 14, 14}}, 2, {2, 0, 1, 1}},
        // s = 0.5; the scaled ink's centre (-5 x 0.5 from the baseline at 15) lands on 10.
        {"twice the slot", {40, {0, -10, 40, 10}}, 2, {0, -2.5, 0.5, 0.5}},
        {"taller than the cell", {10, {2, -30, 6, 40}}, 2, {7.5, 0, 0.5, 0.5}},
        {"twenty times the slot: scale stops at 0.1", {400, {0, -5, 400, 5}}, 2, {-10, -4.75, 0.1, 0.1}},
    };
    for (const Case& c : cases)
        expectFit(glyphSlotFit(view(), c.glyph, c.columnWidth), c.expected, c.name);

    expectFit(fallbackGlyphFit(view(), {15, {0, -10, 15, 10}}), {0, 0, 2.0 / 3, 2.0 / 3},
              "fallback 1.5 cells");
    // An advance of one cell with ink three cells wide: the ink decides, so it can stay in its cell.
    expectFit(fallbackGlyphFit(view(), {10, {0, -10, 30, 10}}), {0, 0, 1.0 / 3, 1.0 / 3},
              "fallback ink wider than its cell");
    expectFit(fallbackGlyphFit(view(), {10, {1, -40, 8, 40}}), {0, 0, 0.5, 0.5}, "fallback taller than its cell");

    // Before the cell is measured every fit is the identity.
    GlyphFitMetrics unmeasured = view();
    unmeasured.cellSize.reset();
    const GlyphFitGlyph wide{40, {0, -10, 40, 10}};
    EXPECT_EQ(glyphSlotFit(unmeasured, wide, 2), GlyphSlotFit::identity());
    EXPECT_EQ(fallbackGlyphFit(unmeasured, wide), GlyphSlotFit::identity());
    EXPECT_EQ(glyphSlotFit(unmeasured, wide, 2, policy(Placement::stretch)), GlyphSlotFit::identity());
}

TEST(GlyphSlotFit, PolicyFits) {
    struct Case {
        const char* name;
        TerminalGlyphPlacementPolicy policy;
        GlyphFitGlyph glyph;
        int64_t columnWidth;
        GlyphSlotFit expected;
    };
    const GlyphFitGlyph small{5, {0, -5, 5, 5}};
    const std::vector<Case> cases = {
        // Capped to one cell, and a one-cell icon is no taller than the ascent: min(10/16, 12/16).
        {"icon capped to one cell",
         policy(Placement::icon, 1),
         {16, {0, -16, 16, 16}},
         2,
         {0, 0, 0.625, 0.625}},
        {"icon never grows", policy(Placement::icon), small, 1, {2.5, -2.5, 1, 1}},
        {"explicit width as icon", policy(Placement::explicitWidth), small, 1, {2.5, -2.5, 1, 1}},
        {"cover grows", policy(Placement::cover), small, 1, {0, 0, 2, 2}},
        {"icon in two cells has no ascent limit",
         policy(Placement::icon),
         {16, {0, -16, 16, 16}},
         2,
         {2, 3, 1, 1}},
        // Padding 0.1 of a cell each side leaves 8 points: the box fills the padded slot exactly.
        {"stretch in padding",
         policy(Placement::stretch, std::nullopt, {0, 0.1, 0, 0.1}),
         {5, {1, -10, 4, 5}},
         1,
         {-1, 25, 2, 4}},
        // Padding wider than the cell leaves one point: the scale stops at 0.1.
        {"padding wider than the cell",
         policy(Placement::icon, std::nullopt, {0, 0.6, 0, 0.6}),
         {10, {0, -10, 10, 10}},
         1,
         {6, -4.5, 0.1, 0.1}},
        // Top padding of 5 points: the 15-point area's middle lies 12.5 below the cell's top.
        {"top padding",
         policy(Placement::cover, std::nullopt, {0.25, 0, 0, 0}),
         {10, {0, -10, 10, 10}},
         1,
         {0, 2.5, 1, 1}},
        // The group's box is rebuilt as (-2, -12, 8, 8) and centred in the cell.
        {"grouped",
         policy(Placement::grouped, std::nullopt, {}, FrameRect{0.5, 0.5, 0.5, 0.5}),
         {4, {2, -8, 4, 4}},
         1,
         {3, 3, 1, 1}},
        {"grouped with no width: its own ink",
         policy(Placement::grouped, std::nullopt, {}, FrameRect{0, 0, 0, 1}),
         small,
         1,
         {2.5, -2.5, 1, 1}},
        {"no ink", policy(Placement::cover), {5, {0, 0, 0, 0}}, 1, {0, 0, 1, 1}},
    };
    for (const Case& c : cases)
        expectFit(glyphSlotFit(view(), c.glyph, c.columnWidth, c.policy), c.expected, c.name);
}

TEST(GlyphSlotFit, RunsChooseTheirFit) {
    EXPECT_EQ(runFitKind(true, 1, true), RunFitKind::policy);
    EXPECT_EQ(runFitKind(false, 2, true), RunFitKind::slot);
    EXPECT_EQ(runFitKind(false, 1, false), RunFitKind::fallback);
    EXPECT_EQ(runFitKind(false, 1, true), RunFitKind::none);

    // A substitute font's glyphs, 1.5 cells wide: cell 0 alone, cell 1 with a mark, cell 2 alone.
    // The base and its mark are fitted as one: the same scale for both.
    const GlyphFitGlyph wide{15, {0, -10, 15, 10}};
    const std::vector<RunGlyph> glyphs = {{wide, 0}, {wide, 1}, {wide, 1}, {wide, 2}};
    const RunGlyphFits fallback = fitRunGlyphs(view(), glyphs, 3, 1, std::nullopt, false);
    EXPECT_EQ(fallback.kind, RunFitKind::fallback);
    const GlyphSlotFit third{0, 0, 2.0 / 3, 2.0 / 3};
    EXPECT_EQ(fallback.fits, (std::vector<GlyphSlotFit>{third, third, third, third}));
    EXPECT_TRUE(fallback.scaled);
    // The last glyph is alone only when the run's cells end right after it.
    EXPECT_EQ(fitRunGlyphs(view(), glyphs, 4, 1, std::nullopt, false).fits[3], GlyphSlotFit::identity());

    // The view's own font in one column: untouched while the ink stays in the cell, and shrunk
    // into it like a substitute's when it would reach the next cell.
    const GlyphFitGlyph narrow{8, {1, -10, 6, 10}};
    const RunGlyphFits own = fitRunGlyphs(view(), std::vector<RunGlyph>{{narrow, 0}, {narrow, 1}}, 2, 1, std::nullopt, true);
    EXPECT_EQ(own.fits, std::vector<GlyphSlotFit>(2));
    EXPECT_FALSE(own.scaled);
    const RunGlyphFits overflowing = fitRunGlyphs(view(), glyphs, 3, 1, std::nullopt, true);
    EXPECT_EQ(overflowing.fits[0], third);
    EXPECT_TRUE(overflowing.scaled);

    // Wide cells: every glyph gets the slot fit; one that only moves does not make the run scaled.
    const std::vector<RunGlyph> fitting = {{{16, {1, -12, 14, 14}}, 0}, {{16, {1, -12, 14, 14}}, 1}};
    const RunGlyphFits slot = fitRunGlyphs(view(), fitting, 2, 2, std::nullopt, true);
    EXPECT_EQ(slot.fits, (std::vector<GlyphSlotFit>(2, {2, 0, 1, 1})));
    EXPECT_FALSE(slot.scaled);

    // A policy wins over the column width and the font.
    const RunGlyphFits icon = fitRunGlyphs(view(), fitting, 2, 2, policy(Placement::icon, 1), true);
    EXPECT_EQ(icon.kind, RunFitKind::policy);
    EXPECT_EQ(icon.fits[0], glyphSlotFit(view(), fitting[0].glyph, 2, policy(Placement::icon, 1)));
    EXPECT_TRUE(icon.scaled);
}

} // namespace
} // namespace pallux
