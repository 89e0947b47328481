/*
 * Checks how terminal rows become text with attributes, along with the free colour functions and
 * the selection resolver that rows rely on. The row cases share one path: a fixture feeds escape
 * sequences to a terminal, refreshes a snapshot from it and hands one row to a builder. View state
 * and selection are read during the refresh, so they have to be set before a row is built. The
 * builder and its caches outlive a single build, and the cache cases depend on that and on the
 * order of their calls. Attribute sets are compared by value to check a look, and by address to
 * check that cells share one set.
 */
#include "engine/frame/SnapshotTextBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeFontHandle.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using FakeFont = test_support::FakeFontHandle;
using test_support::optionsOfSize;
using test_support::TerminalFixture;
using test_support::CSI;

// Handles U+E0A0...U+E0A3 with its own font; the normal font covers only U+E0A1 of them.
class TextIconProvider final : public TerminalGlyphFallbackProvider {
public:
    // One object for the provider's whole life: the runs are compared with this pointer, so a font
    // made anew on each call would not match.
    FontReference font = std::make_shared<FakeFont>(99, U"\uE0A0");
    // Mutable because the query that counts itself is const. The count shows whether the builder
    // remembers the answer or asks again.
    mutable int asked = 0;

    // The identity stays the same, so a second question to the provider within a test comes from
    // some other change in the context, such as new fonts.
    uint64_t cacheIdentity() const override { return 5; }
    std::optional<TerminalGlyphPlacementPolicy> placementPolicy(char32_t s) const override {
        // Both ends belong to the range: U+E0A3 has a policy, while U+E0A4 and plain letters have
        // none and stay with the style's own font.
        if (s < 0xE0A0 || s > 0xE0A3) return std::nullopt;
        return TerminalGlyphPlacementPolicy{
            TerminalGlyphPlacementPolicy::Placement::cover, 1, std::nullopt, {}};
    }
    FontReference fallbackFont(double) const override {
        ++asked;
        return font;
    }
};

// The fonts are separate objects and the colours differ from one another, so a run that took the
// wrong font or colour fails its comparison instead of matching by chance.
FrameViewState textViewState() {
    FrameViewState s;
    s.fonts = FrameFontSet(std::make_shared<FakeFont>(1, U"abcx\uE0A1"), std::make_shared<FakeFont>(2),
                           std::make_shared<FakeFont>(3), std::make_shared<FakeFont>(4));
    s.cellDimension = {8, 17};
    s.appearance.effectiveForegroundColor = {0.9, 0.9, 0.9, 1};
    s.appearance.effectiveBackgroundColor = {0.1, 0.1, 0.1, 1};
    s.appearance.selectedTextBackgroundColor = {0.2, 0.3, 0.8, 1};
    s.appearance.selectedTextForegroundColor = {1, 1, 0, 1};
    s.appearance.linkUnderlineColor = FrameColor{0, 0.5, 1, 1};
    return s;
}

// A terminal whose first screen row is built after each feed.
struct RowFixture {
    TerminalFixture f;
    TerminalSnapshot snapshot;
    // Read by the refresh inside build. A change made after a build shows only in the rows built
    // after the next refresh.
    FrameViewState state = textViewState();
    SnapshotSelectionState selection;
    // Kept across builds, so colours, attribute sets and the provider's font found for one row are
    // still cached for the next as long as the context allows it.
    SnapshotTextBuilder builder;

    explicit RowFixture(int64_t cols = 20, int64_t rows = 4) : f(optionsOfSize(cols, rows)) {}

    ViewLineInfo build(const std::string& bytes, int64_t screenRow = 0) {
        f.feed(bytes);
        // The terminal is read under its lock, and the row is then built from the snapshot alone,
        // after the lock is released.
        f.t().terminalLock().withLock([&] { snapshot.refresh(f.t(), state, selection, false); });
        // Snapshot rows count from the top of the view, but selection and link ranges use buffer
        // rows, so yDisp is added: with yDisp 5, screen row 1 is buffer row 6.
        return builder.buildAttributedString(*snapshot.rows()[size_t(screenRow)],
                                             snapshot.yDisp() + screenRow, context());
    }
    // Dereferences what the last refresh left in the snapshot, so a test that needs just a context
    // builds an empty string first.
    const SnapshotRenderContext& context() const { return *snapshot.renderContext(); }
    const FrameColor& palette(size_t i) const { return context().ansiColors[i]; }
};

// The run covering UTF-16 unit `at` of a segment.
const SnapshotTextAttributes& runAt(const ViewLineSegment& segment, int64_t at) {
    // Runs are half-open: one at location 2 with length 2 covers units 2 and 3. The set is
    // returned by reference, so callers can compare addresses to see whether two units share it.
    for (const ViewLineRun& run : segment.runs)
        if (at >= run.location && at < run.location + run.length) return *run.attributes;
    // This records a failure without leaving the function, so something must still be returned.
    // The empty set is static because the caller keeps a reference to it.
    ADD_FAILURE() << "no run at " << at;
    static const SnapshotTextAttributes none;
    return none;
}

// Drops the blanks that fill a row to its width and keeps leading ones. For text of blanks alone
// the search gives npos, and npos + 1 wraps to 0, so the result is empty.
std::u16string trimmed(const std::u16string& text) {
    return text.substr(0, text.find_last_not_of(u' ') + 1);
}

TEST(CellColorMapping, PaletteRulesOfTheBrightAndCollapseOptions) {
    FrameViewState s = textViewState();
    SnapshotNativeColors colors;
    colors.effectiveForegroundColor = s.appearance.effectiveForegroundColor;
    colors.effectiveBackgroundColor = {0.1, 0.1, 0.1, 0.6};
    // Red is i / 255, so every index has a colour of its own and a wrong index cannot pass as the
    // right one.
    for (int i = 0; i < 256; ++i)
        colors.ansiColors.push_back({i / 255.0, 0, 0, 1});
    struct Case {
        bool bright, collapse, bold;
        uint8_t index;
        int expected;
    };
    // With bright colours on, bold moves 0 to 7 up by eight (3 becomes 11), higher indexes stay,
    // and collapsing has no effect (12 stays 12). With bright off and collapse on, indexes from 8
    // go down by eight, bold or not: 9 becomes 1, 16 becomes 8, 255 becomes 247, and 7 stays. With
    // both off the index is used as it is.
    const std::vector<Case> cases = {
        {true, true, true, 3, 11},       {true, true, false, 3, 3},     {true, true, true, 12, 12},
        {true, true, true, 200, 200},    {false, true, false, 9, 1},    {false, true, false, 15, 7},
        {false, true, false, 16, 8},     {false, true, true, 255, 247}, {false, true, false, 7, 7},
        {false, false, false, 255, 255}, {false, false, true, 3, 3},
    };
    for (const Case& c : cases) {
        s.useBrightColors = c.bright;
        s.collapseBrightColorsToBase = c.collapse;
        // Built anew for each case, after the two options are set, because the context is made
        // from the state.
        const SnapshotRenderContext context(s, {}, colors, 80);
        EXPECT_EQ(mapColor(Attribute::Color::ansi256(c.index), true, c.bold, context),
                  colors.ansiColors[c.expected])
            << int(c.index) << " bright " << c.bright << " collapse " << c.collapse << " bold " << c.bold;
    }

    // A short palette: an index past it is the side's default.
    colors.ansiColors.resize(4);
    const SnapshotRenderContext context(s, {}, colors, 80);
    // The last case above left both options off, so 9 is looked up as 9 and falls outside the four
    // entries that remain.
    EXPECT_EQ(mapColor(Attribute::Color::ansi256(9), true, false, context), colors.effectiveForegroundColor);
    EXPECT_EQ(mapColor(Attribute::Color::ansi256(9), false, false, context), colors.effectiveBackgroundColor);
    // The inverted default as text is the translucent background made opaque.
    const FrameColor inverted = mapColor(Attribute::Color::defaultInvertedColor(), true, false, context);
    EXPECT_EQ(inverted, (FrameColor{0.1, 0.1, 0.1, 1}));
    // Channels are divided by 255, so 51 becomes 0.2.
    EXPECT_EQ(mapColor(Attribute::Color::trueColor(255, 0, 51), true, false, context),
              (FrameColor{1, 0, 0.2, 1}));
}

TEST(CellColorMapping, DimAndMinimumContrast) {
    // Each channel is the mean of the two colours, (1 + 0) / 2 = 0.5, but alpha is the
    // foreground's 0.7 and not the mean 0.85.
    EXPECT_EQ(dimmedColor({1, 1, 1, 0.7}, {0, 0, 0, 1}), (FrameColor{0.5, 0.5, 0.5, 0.7}));

    const FrameColor black{0, 0, 0, 1}, grey{0.4, 0.4, 0.4, 0.9};
    // Measures the result with the same luminance functions and leaves alpha out, so a translucent
    // colour is judged as if it were opaque.
    const auto ratio = [](const FrameColor& a, const FrameColor& b) {
        return ColorContrast::contrastRatio(ColorContrast::relativeLuminance({a.red, a.green, a.blue}),
                                            ColorContrast::relativeLuminance({b.red, b.green, b.blue}));
    };
    // No pair of colours has a ratio below 1, so a minimum of 1 changes nothing.
    EXPECT_EQ(withContrast(grey, 1, black), grey);
    // Already enough: unchanged.
    EXPECT_EQ(withContrast(grey, 2, black), grey);
    // Moved toward white, just far enough; alpha kept.
    const FrameColor lifted = withContrast(grey, 7, black);
    EXPECT_GE(ratio(lifted, black), 7);
    // The upper bound catches overshoot: a jump straight to white would satisfy the check before
    // it but not this one.
    EXPECT_LT(ratio(lifted, black), 7.01);
    EXPECT_GT(lifted.red, grey.red);
    EXPECT_EQ(lifted.alpha, 0.9);
    // A dark grey on black moves away from the background first (toward white) and gives up at
    // white when even white falls short.
    EXPECT_EQ(withContrast({0.05, 0.05, 0.05, 1}, 30, black), (FrameColor{1, 1, 1, 1}));
    // On mid grey, neither end reaches 21: the better of the two, black.
    const FrameColor mid{0.5, 0.5, 0.5, 1};
    EXPECT_EQ(withContrast({0.45, 0.45, 0.45, 1}, 21, mid), (FrameColor{0, 0, 0, 1}));

    // Half of 65535 is 32767.5, which is cut to 32767 and not rounded up. A negative channel is
    // clamped to 0.
    EXPECT_EQ(terminalColor({1, 0.5, -1, 1}), Color(65535, 32767, 0));
}

TEST(SnapshotTextBuilder, ContrastCacheKeepsPlainValuesAndFollowsTheRatio) {
    RowFixture r;
    r.build("");
    // A copy, so the ratio can be changed between calls while the snapshot's own context stays as
    // it was.
    SnapshotRenderContext context = r.context();
    const PlainColor fg = PlainColor::rgb(0x404040), bg = PlainColor::color({0, 0, 0, 1});
    context.minimumContrastRatio = 1.5;
    EXPECT_EQ(r.builder.contrastedColor(fg, bg, context), fg); // enough already: stays an rgb value
    context.minimumContrastRatio = 4.5;
    const PlainColor raised = r.builder.contrastedColor(fg, bg, context);
    // A colour that had to be moved comes back as a computed colour, no longer in its rgb form.
    EXPECT_FALSE(raised.isRgb());
    context.minimumContrastRatio = 7;
    EXPECT_NE(r.builder.contrastedColor(fg, bg, context), raised);
    // The key is the colour pair without the ratio, so results for two ratios cannot be held
    // together. After the step from 4.5 to 7, one entry is left.
    EXPECT_EQ(r.builder.contrastedColorCount(), 1u);
    context.minimumContrastRatio = 4.5;
    // Going back to the earlier ratio has to give the earlier colour, not the one just stored for
    // 7.
    EXPECT_EQ(r.builder.contrastedColor(fg, bg, context), raised);
    // The two forms are compared by the colour they stand for. The low byte of an rgb value is
    // red, so 0x0000FF equals {1, 0, 0, 1}.
    EXPECT_TRUE(r.builder.sameColor(PlainColor::rgb(0x0000FF), PlainColor::color({1, 0, 0, 1}), context));

    // Only the foreground varies, which makes 1025 different pairs over one background.
    for (uint32_t i = 0; i < 1025; ++i)
        r.builder.dimmedColor(PlainColor::rgb(i), bg, context);
    EXPECT_EQ(r.builder.dimmedColorCount(), 1u); // the 1025th pair emptied the cache first

    // A new builder starts with an empty cache, so the count below depends on this loop alone.
    SnapshotTextBuilder fresh;
    // Red takes the low byte and green the next, so all 4097 colours differ. The last, i = 4096,
    // is (0, 16, 7), the single entry left and the one looked up again below.
    for (uint32_t i = 0; i < 4097; ++i)
        fresh.mapColor(Attribute::Color::trueColor(uint8_t(i), uint8_t(i >> 8), 7), true, false, context);
    EXPECT_EQ(fresh.trueColorCacheCount(), 1u); // the 4097th colour emptied the cache first
    EXPECT_EQ(fresh.mapColor(Attribute::Color::trueColor(0, 16, 7), true, false, context),
              (FrameColor{0, 16 / 255.0, 7 / 255.0, 1}));
}

TEST(SnapshotTextBuilder, AttributeSetsForBrightCollapseInverseAndContrast) {
    {
        RowFixture r; // bright colours on (the default)
        // Both letters ask for palette colour 3. Bold raises the first to 11, and the reset before
        // the second leaves it at 3 in the normal font.
        const ViewLineInfo info = r.build(CSI + "1;33mB" + CSI + "0;33mN");
        const ViewLineSegment& s = info.segments.at(0);
        EXPECT_EQ(runAt(s, 0).foregroundColor, r.palette(11));
        EXPECT_EQ(runAt(s, 0).font, r.state.fonts.bold());
        EXPECT_EQ(runAt(s, 1).foregroundColor, r.palette(3));
        EXPECT_EQ(runAt(s, 1).font, r.state.fonts.normal());
        // A cell that sets no background is marked as such, unlike the inverse cell further down,
        // whose background counts as explicit.
        EXPECT_FALSE(runAt(s, 1).explicitBackground);
    }
    {
        RowFixture r;
        r.state.useBrightColors = false;
        r.state.collapseBrightColorsToBase = true;
        // With collapsing on, 255 is drawn as 247, and 91, which is bright red at index 9, is
        // drawn as 1.
        const ViewLineInfo info = r.build(CSI + "38;5;255mW" + CSI + "0;91mR");
        const ViewLineSegment& s = info.segments.at(0);
        EXPECT_EQ(runAt(s, 0).foregroundColor, r.palette(247));
        EXPECT_EQ(runAt(s, 1).foregroundColor, r.palette(1));
        EXPECT_EQ(runAt(s, 1).font, r.state.fonts.bold()); // the bright colour shows in the bold face
    }
    {
        RowFixture r;
        r.state.appearance.effectiveBackgroundColor = {0.1, 0.2, 0.3, 0.7};
        r.state.translucentCellBackgrounds = true;
        const ViewLineInfo info = r.build(CSI + "7mI" + CSI + "0;41mR");
        const ViewLineSegment& s = info.segments.at(0);
        const SnapshotTextAttributes& inverse = runAt(s, 0);
        // Inverse text takes the background's colour with alpha raised from 0.7 to 1, since
        // translucent letters would be hard to read.
        EXPECT_EQ(inverse.foregroundColor, (FrameColor{0.1, 0.2, 0.3, 1}));
        EXPECT_EQ(inverse.backgroundColor, r.state.appearance.effectiveForegroundColor);
        EXPECT_TRUE(inverse.explicitBackground);
        FrameColor red = r.palette(1);
        // With translucent cell backgrounds, a palette background takes the default background's
        // alpha, here 0.7, and keeps its own colour channels.
        red.alpha = 0.7;
        EXPECT_EQ(runAt(s, 1).backgroundColor, red);
        EXPECT_EQ(runAt(s, 2).backgroundColor, r.state.appearance.effectiveBackgroundColor);
    }
    // The line character is checked both as drawn geometry and as a glyph from the font. In both
    // modes it must keep the uncorrected colour while the letter beside it is lifted.
    for (const bool geometry : {true, false}) {
        RowFixture r;
        r.state.customBlockGlyphs = geometry;
        r.state.minimumContrastRatio = 4.5;
        // Palette 8 on palette 7 is too faint for 4.5: the text is lifted, the shape keeps the colour.
        const ViewLineInfo info = r.build(CSI + "90;47mx\u2500");
        const ViewLineSegment& s = info.segments.at(0);
        const FrameColor grey = r.palette(8);
        EXPECT_NE(runAt(s, 0).foregroundColor, grey) << geometry;
        EXPECT_EQ(runAt(s, 0).shapeColor, grey) << geometry;
        if (geometry) {
            ASSERT_EQ(info.boxDrawings.size(), 1u);
            EXPECT_EQ(info.boxDrawings[0].foregroundColor, grey);
            EXPECT_EQ(s.text.substr(0, 2), u"x ");
        } else {
            EXPECT_TRUE(info.boxDrawings.empty());
            EXPECT_EQ(s.text.substr(0, 2), u"x\u2500");
            EXPECT_EQ(runAt(s, 1).foregroundColor, grey); // drawn from the font in the shape colour
        }
    }
}

TEST(SnapshotTextBuilder, UnderlinesStrikeThroughAndLinks) {
    RowFixture r;
    // Row 0, columns 4 up to but not including 6. It has to be in the state before the build,
    // which resolves the link.
    r.state.linkHighlightRange = std::vector<TerminalLinkMatch::RowRange>{{0, {4, 6}}};
    // One letter per column: single underline at 0, curly at 1, strikethrough with an underline
    // colour at 2, double at 3, and double again at 4 and 5 under the link.
    const ViewLineInfo info =
        r.build(CSI + "4mu" + CSI + "4:3mc" + CSI + "0;9;58;5;2ms" + CSI + "0;4:2mx" + CSI + "0;4:2mLL");
    const ViewLineSegment& s = info.segments.at(0);
    const FrameColor fg = r.state.appearance.effectiveForegroundColor;
    EXPECT_EQ(runAt(s, 0).underline, (SnapshotTextUnderline{fg, UnderlineStyle::single}));
    EXPECT_EQ(runAt(s, 1).underline, (SnapshotTextUnderline{fg, UnderlineStyle::curly}));
    // The underline colour set on this cell does not reach the strikethrough, which stays in the
    // text colour.
    EXPECT_EQ(runAt(s, 2).strikethroughColor, fg);
    EXPECT_FALSE(runAt(s, 2).underline); // an underline colour alone draws no underline
    EXPECT_EQ(runAt(s, 3).underline, (SnapshotTextUnderline{fg, UnderlineStyle::double_}));
    // The hovered link (columns 4-5) replaces the double underline by its dashed one.
    const SnapshotTextUnderline link{*r.state.appearance.linkUnderlineColor, UnderlineStyle::dashed};
    EXPECT_EQ(runAt(s, 4).underline, link);
    EXPECT_EQ(runAt(s, 5).underline, link);
    EXPECT_EQ(runAt(s, 6).underline, std::nullopt);
}

TEST(SnapshotTextBuilder, SegmentsByWidthAndCellOrdinals) {
    // Eight columns: a at 0, the wide character at 1 and 2, b at 3, the accented e at 4, the emoji
    // at 5 and two blanks. A new segment starts wherever the cell width changes.
    RowFixture r(8);
    const ViewLineInfo info = r.build("a\u4E2D"
                                      "be\u0301"
                                      "\u263A");
    ASSERT_EQ(info.segments.size(), 3u);
    const std::vector<std::pair<int64_t, int64_t>> columns = {{0, 1}, {1, 2}, {3, 1}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(info.segments[i].column, columns[i].first) << i;
        EXPECT_EQ(info.segments[i].columnWidth, columns[i].second) << i;
    }
    EXPECT_EQ(info.segments[0].text, u"a");
    EXPECT_EQ(info.segments[1].text, u"\u4E2D");
    // Ordinals count cells and not columns, so the wide character has one entry although it covers
    // two columns.
    EXPECT_EQ(info.segments[1].utf16ToCellOrdinal, (std::vector<int64_t>{0}));
    const ViewLineSegment& last = info.segments[2];
    // "e" U+0301 is one cell of two units; a text-presentation emoji gets U+FE0E, two units.
    EXPECT_EQ(last.text.substr(0, 5), u"be\u0301\u263A\uFE0E");
    EXPECT_EQ(std::vector<int64_t>(last.utf16ToCellOrdinal.begin(), last.utf16ToCellOrdinal.begin() + 6),
              (std::vector<int64_t>{0, 1, 1, 2, 2, 3}));
    EXPECT_EQ(last.runs.size(), 1u);
    EXPECT_EQ(last.characterCount, 1);
    // Takes a UTF-16 location and length and gives a half-open range of cells. Units 1 and 2 are
    // the e and its accent, both in cell 1, hence 1 to 2.
    EXPECT_EQ(last.cellOrdinals(1, 2), (CellOrdinalRange{1, 2}));
    EXPECT_EQ(last.cellOrdinals(3, 2), (CellOrdinalRange{2, 3}));
    EXPECT_EQ(last.cellOrdinals(500, 1), (CellOrdinalRange{4, 5})); // past the end: the last cell
    EXPECT_EQ(last.cellOrdinals(0, 0), (CellOrdinalRange{0, 0}));
}

TEST(SnapshotTextBuilder, ARowBuiltIntoAnotherRowsInfoIsBuiltAsAfresh) {
    // Rows of three segments, then one, then two, each built into the info the row before left.
    RowFixture r(8, 4);
    // Only row 0 is built here and its result is dropped. The call is needed to fill the snapshot
    // that the loop then reads without feeding again.
    r.build("a\u4E2D" "be\r\nplain\r\n" "\u4E2D\u4E2Dx\x1b[4m" "\u2500y");
    ViewLineInfo reused;
    // Going from three segments to one, to two and back to three makes the info both shrink and
    // grow, so leftovers from a longer row and reused segments are both exercised.
    for (int64_t row : {0, 1, 2, 0}) {
        r.builder.buildAttributedString(*r.snapshot.rows()[size_t(row)], r.snapshot.yDisp() + row, r.context(),
                                        reused);
        const ViewLineInfo fresh =
            r.builder.buildAttributedString(*r.snapshot.rows()[size_t(row)], r.snapshot.yDisp() + row, r.context());
        ASSERT_EQ(reused.segments.size(), fresh.segments.size()) << row;
        for (size_t i = 0; i < fresh.segments.size(); ++i) {
            const ViewLineSegment& a = reused.segments[i];
            const ViewLineSegment& b = fresh.segments[i];
            EXPECT_EQ(a.column, b.column);
            EXPECT_EQ(a.columnWidth, b.columnWidth);
            EXPECT_EQ(a.characterCount, b.characterCount);
            EXPECT_EQ(a.text, b.text) << row;
            EXPECT_EQ(a.utf16ToCellOrdinal, b.utf16ToCellOrdinal);
            ASSERT_EQ(a.runs.size(), b.runs.size());
            for (size_t k = 0; k < a.runs.size(); ++k) {
                EXPECT_EQ(a.runs[k].location, b.runs[k].location);
                EXPECT_EQ(a.runs[k].length, b.runs[k].length);
                EXPECT_EQ(*a.runs[k].attributes, *b.runs[k].attributes);
            }
        }
        // Row 2 has a line character and row 0 has none, so the last step fails if items of the
        // row before are left in the list.
        EXPECT_EQ(reused.boxDrawings.size(), fresh.boxDrawings.size()) << row;
    }
}

TEST(SnapshotTextBuilder, RunsFollowLooksNotStyleIds) {
    RowFixture r(12);
    // A run per change of look; the plain cells before and after share one attribute set.
    const ViewLineInfo info = r.build("ab" + CSI + "31mcd" + CSI + "0mef");
    const ViewLineSegment& s = info.segments.at(0);
    // Three runs cover twelve cells because the six blanks after the last letters look the same
    // and join their run.
    ASSERT_EQ(s.runs.size(), 3u);
    EXPECT_EQ(s.runs[0].length, 2);
    EXPECT_EQ(s.runs[1].length, 2);
    EXPECT_EQ(s.runs[0].attributes, s.runs[2].attributes); // one shared set per style
    std::vector<int64_t> ordinals(s.utf16ToCellOrdinal.begin(), s.utf16ToCellOrdinal.begin() + 6);
    EXPECT_EQ(ordinals, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    // The text covers the full width of the row: six printed letters and six spaces for the
    // untouched cells.
    EXPECT_EQ(s.text.size(), 12u);
}

// Screens of cells each in its own style fill the style table until it collects and hands freed
// numbers out again: a style printed afterwards is drawn as itself, not as the style its number
// named when the builder last saw it.
TEST(SnapshotTextBuilder, AStyleNumberHandedOutAgainIsDrawnAsItsNewStyle) {
    RowFixture r(80, 4);
    // Every colour pair twice, underlined and not, each screen built as a frame would be.
    for (uint32_t n = 0; n < 2 * 65536; n += 80 * 4)
        r.build(test_support::distinctStyleCells(n, 80 * 4));
    // Without a collection no number would have been handed out again and the checks below would
    // prove nothing, so the test stops here.
    ASSERT_GT(r.f.t().cellArena()->collectionEpoch(), 0u);
    // Clears the screen and prints at its start: R struck through at column 0, then a blank and x
    // in the plain style.
    const ViewLineInfo info = r.build(CSI + "0m" + CSI + "2J" + CSI + "H" + CSI + "9mR" + CSI + "0m x");
    const ViewLineSegment& s = info.segments.at(0);
    const FrameColor fg = r.state.appearance.effectiveForegroundColor;
    EXPECT_EQ(runAt(s, 0).foregroundColor, fg);
    EXPECT_EQ(runAt(s, 0).strikethroughColor, fg);
    EXPECT_EQ(runAt(s, 0).underline, std::nullopt);
    EXPECT_EQ(runAt(s, 2).strikethroughColor, std::nullopt);
    EXPECT_EQ(runAt(s, 2).underline, std::nullopt);
}

TEST(SnapshotTextBuilder, SelectionAndHiddenTextOverlays) {
    RowFixture r;
    // The selection runs from column 2 up to but not including 4, and is set before the build
    // because the refresh takes it in.
    r.selection.active = true;
    r.selection.start = {2, 0};
    r.selection.end = {4, 0};
    r.state.textBlinkVisible = false;
    // Columns 0 to 5 are green with both decorations, column 6 is blinking text on palette 4, and
    // column 7 is invisible text.
    const ViewLineInfo info = r.build(CSI + "4;9;32mabcdef" + CSI + "0;5;4;44mk" + CSI + "0;8mh");
    const ViewLineSegment& s = info.segments.at(0);
    const FrameColor selectedText = r.state.appearance.selectedTextForegroundColor;
    // 2 ... 3 selected: its own run, with the selection's colours on text and decorations.
    EXPECT_EQ(runAt(s, 1).selectionBackgroundColor, std::nullopt);
    const SnapshotTextAttributes& selected = runAt(s, 2);
    // Addresses are compared: the two selected cells share one set, and the next cell, of the same
    // style but unselected, has another.
    EXPECT_EQ(&selected, &runAt(s, 3));
    EXPECT_NE(&selected, &runAt(s, 4));
    EXPECT_EQ(selected.selectionBackgroundColor, r.context().selectionFillColor);
    EXPECT_EQ(selected.foregroundColor, selectedText);
    EXPECT_EQ(selected.underline->color, selectedText);
    EXPECT_EQ(selected.strikethroughColor, selectedText);
    EXPECT_EQ(runAt(s, 4).foregroundColor, r.palette(2));

    // Blinking text in its hidden phase and invisible text: a space, clear, no decorations, the
    // background kept.
    EXPECT_EQ(s.text.substr(6, 2), u"  ");
    const SnapshotTextAttributes& blink = runAt(s, 6);
    EXPECT_EQ(blink.foregroundColor.alpha, 0);
    EXPECT_FALSE(blink.underline);
    EXPECT_EQ(blink.backgroundColor, r.palette(4));
    EXPECT_EQ(runAt(s, 7).foregroundColor.alpha, 0);
}

TEST(SnapshotTextBuilder, GeometryCellsBecomeItemsAndSpaces) {
    RowFixture r;
    // One character per column: line at 0, lower half block at 1, powerline shape at 2, a
    // character without a shape at 3, dashed line at 4 and a letter at 5.
    const ViewLineInfo info = r.build(CSI + "35m\u2500\u2584\uE0B0\uE0C5\u2504x");
    const ViewLineSegment& s = info.segments.at(0);
    EXPECT_EQ(trimmed(s.text), u"   \uE0C5 x"); // U+E0C5 is no shape: drawn from the font
    const FrameColor magenta = r.palette(5);
    EXPECT_EQ(info.boxDrawings,
              (std::vector<BoxDrawingRenderItem>{{0, 1, 0x2500, magenta}, {4, 1, 0x2504, magenta}}));
    ASSERT_EQ(info.blockElements.size(), 1u);
    EXPECT_EQ(info.blockElements[0].column, 1);
    // The lower half block spans 0 to 8 across and 4 to 8 down, in eighths of the cell.
    EXPECT_EQ(
        std::vector<BlockElementRect>(info.blockElements[0].rects.begin(), info.blockElements[0].rects.end()),
        (std::vector<BlockElementRect>{{0, 8, 4, 8, BlockAlpha::full}}));
    EXPECT_EQ(info.powerlineGlyphs, (std::vector<PowerlineRenderItem>{{2, 1, 0xE0B0, magenta}}));
    std::vector<int64_t> ordinals(s.utf16ToCellOrdinal.begin(), s.utf16ToCellOrdinal.begin() + 6);
    // A shape leaves one space in the text, so units and cells stay in step and the letter after
    // the shapes keeps its place.
    EXPECT_EQ(ordinals, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
}

TEST(SnapshotTextBuilder, ProviderFontsReachTheRunsOfCharactersTheFontLacks) {
    RowFixture r;
    auto provider = std::make_shared<TextIconProvider>();
    r.state.glyphFallbackProvider = provider;
    const ViewLineInfo info = r.build("a\uE0A0\uE0A0\uE0A1\uE0A2");
    const ViewLineSegment& s = info.segments.at(0);
    EXPECT_EQ(runAt(s, 0).font, r.state.fonts.normal());
    const SnapshotTextAttributes& icon = runAt(s, 1);
    EXPECT_EQ(&icon, &runAt(s, 2)); // one run for both
    EXPECT_EQ(icon.font, provider->font);
    ASSERT_TRUE(icon.glyphPolicy);
    EXPECT_EQ(icon.glyphPolicy->placement, TerminalGlyphPlacementPolicy::Placement::cover);
    // The normal font covers U+E0A1: no fallback.
    EXPECT_EQ(runAt(s, 3).font, r.state.fonts.normal());
    EXPECT_FALSE(runAt(s, 3).glyphPolicy);
    EXPECT_EQ(runAt(s, 4).font, provider->font);
    // Two scalars, one font: the provider is asked once per context, even for later rows.
    EXPECT_EQ(provider->asked, 1);
    // Another scalar on another row, but the same context: the remembered font is used and the
    // count stays at 1.
    r.build("\r\n\uE0A3", 1);
    EXPECT_EQ(provider->asked, 1);
    // A new context (another font size) asks again.
    r.state.fonts = FrameFontSet(std::make_shared<FakeFont>(5, U"abcx\uE0A1"), std::make_shared<FakeFont>(2),
                                 std::make_shared<FakeFont>(3), std::make_shared<FakeFont>(4));
    // Nothing is fed, but row 0 still holds the icons, so building it with the new fonts needs the
    // provider's font again.
    r.build("");
    EXPECT_EQ(provider->asked, 2);
}

TEST(SnapshotTextBuilder, CaretCellAttributesComeFromTheAttributeSets) {
    RowFixture r;
    // The final sequence moves the cursor back one column onto the X, so the caret's cell is the
    // styled one and not the blank after it.
    r.build(CSI + "1;4:3;9;58;2;255;0;0mX" + CSI + "D");
    const SnapshotTextAttributes& a = r.snapshot.cursor()->renderData.attributes;
    EXPECT_EQ(a.font, r.state.fonts.bold());
    // Only the letter takes the caret's colour here. The underline keeps its own red and the
    // strikethrough keeps the normal text colour.
    EXPECT_EQ(a.foregroundColor, r.context().caretColor);
    EXPECT_EQ(a.underline, (SnapshotTextUnderline{{1, 0, 0, 1}, UnderlineStyle::curly}));
    EXPECT_EQ(a.strikethroughColor, r.state.appearance.effectiveForegroundColor);
    EXPECT_FALSE(a.shapeColor);
}

TEST(SnapshotSelectionResolver, SelectedColumnsOfARow) {
    struct Case {
        const char* name;
        Position start, end;
        bool block;
        int64_t row;
        std::optional<ColumnRange> expected;
    };
    // Ranges are half-open in an 80-column row. The end column is left out (20 and 10 give 10 to
    // 20) unless it is the last one: 79 stands for the edge and gives 80. The ends may come in
    // either order. Over several rows the first runs to the edge, middle rows are whole and the
    // last stops at its end column. A block uses the same columns on each row, and an empty range
    // gives none.
    const std::vector<Case> cases = {
        {"forward to the last column", {10, 3}, {79, 3}, false, 3, ColumnRange{10, 80}},
        {"backward from the last column", {79, 3}, {10, 3}, false, 3, ColumnRange{10, 80}},
        {"inside one row", {20, 3}, {10, 3}, false, 3, ColumnRange{10, 20}},
        {"empty", {5, 3}, {5, 3}, false, 3, std::nullopt},
        {"first row of three", {70, 3}, {4, 5}, false, 3, ColumnRange{70, 80}},
        {"middle row", {70, 3}, {4, 5}, false, 4, ColumnRange{0, 80}},
        {"last row", {70, 3}, {4, 5}, false, 5, ColumnRange{0, 4}},
        {"made upward", {4, 5}, {70, 3}, false, 3, ColumnRange{70, 80}},
        {"outside", {70, 3}, {4, 5}, false, 6, std::nullopt},
        {"block", {2, 1}, {79, 4}, true, 3, ColumnRange{2, 80}},
        {"block of no width", {5, 1}, {5, 4}, true, 3, std::nullopt},
        {"end beyond the width", {10, 3}, {200, 3}, false, 3, ColumnRange{10, 80}},
    };
    for (const Case& c : cases) {
        SnapshotSelectionResolver resolver;
        resolver.cols = 80;
        resolver.style.selectionActive = true;
        resolver.style.selectionStart = c.start;
        resolver.style.selectionEnd = c.end;
        resolver.style.selectionIsBlock = c.block;
        EXPECT_EQ(resolver.columns(c.row), c.expected) << c.name;
    }
    // A resolver left at its defaults has no active selection, so it reports no columns.
    EXPECT_EQ(SnapshotSelectionResolver{}.columns(0), std::nullopt);
}

} // namespace
} // namespace pallux
