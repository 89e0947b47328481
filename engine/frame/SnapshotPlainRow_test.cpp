/*
 * Feeds escape sequences to a small terminal, refreshes a snapshot and checks the bytes and runs
 * that the plain row builder makes of the first row. The tests cover which rows are refused, how a
 * blank row looks, how attributes resolve, and where runs merge or split. PlainFixture holds the
 * terminal, snapshot and both builders, and its build must run before context() or resolved() is
 * used.
 */
#include "engine/frame/SnapshotPlainRow.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/FakeFontHandle.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using FakeFont = test_support::FakeFontHandle;

// A terminal whose first screen row is made plain after each feed.
struct PlainFixture {
    test_support::TerminalFixture f;
    TerminalSnapshot snapshot;
    FrameViewState state;
    SnapshotSelectionState selection;
    SnapshotTextBuilder builder;
    SnapshotPlainRowBuilder plain;

    explicit PlainFixture(int64_t cols = 10) : f(test_support::optionsOfSize(cols, 3)) {
        state.fonts = FrameFontSet(std::make_shared<FakeFont>(1), std::make_shared<FakeFont>(2),
                                   std::make_shared<FakeFont>(3), std::make_shared<FakeFont>(4));
        state.cellDimension = {8, 17};
        state.appearance.effectiveForegroundColor = {0.9, 0.9, 0.9, 1};
        state.appearance.effectiveBackgroundColor = {0.1, 0.1, 0.1, 1};
        // Yellow, unlike the grey default text, so a test can tell that the selection replaced the
        // foreground.
        state.appearance.selectedTextForegroundColor = {1, 1, 0, 1};
        state.appearance.linkUnderlineColor = FrameColor{0, 0.5, 1, 1};
    }
    std::optional<PlainRow> build(const std::string& bytes) {
        f.feed(bytes);
        // The refresh runs under the terminal lock and creates the render context that the next
        // line reads.
        f.t().terminalLock().withLock([&] { snapshot.refresh(f.t(), state, selection, false); });
        return plain.plainRow(builder, *snapshot.rows()[0], snapshot.yDisp(), context());
    }
    const SnapshotRenderContext& context() const { return *snapshot.renderContext(); }
    FrameColor resolved(const PlainColor& c) { return builder.platformColor(c, context()); }
};

TEST(SnapshotPlainRow, RowsNeedingMoreThanAsciiHaveNoPlainForm) {
    struct Case {
        const char* name;
        std::string bytes;
        bool plain;
    };
    // The bytes are UTF-8: a CJK ideograph, e with a combining acute accent, a precomposed é and a
    // box-drawing line. plainRow refuses a 0x7F scalar, so the delete case passes only if that
    // byte leaves no such cell in the row.
    for (const Case& c : {Case{"ascii", "ab~ c", true}, Case{"wide", "a\xe4\xb8\xad", false},
                          Case{"cluster", "e\xcc\x81", false}, Case{"above ascii", "\xc3\xa9", false},
                          Case{"delete", "a\x7f", true}, Case{"box drawing", "\xe2\x94\x80", false}}) {
        // A new terminal for each case, so no text carries over from the one before.
        PlainFixture p;
        EXPECT_EQ(p.build(c.bytes).has_value(), c.plain) << c.name;
    }
}

TEST(SnapshotPlainRow, BlankRowGivesSpacesInOneRun) {
    PlainFixture p(6);
    const auto row = p.build("");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->bytes, std::vector<uint8_t>(6, 0x20));
    ASSERT_EQ(row->runs.size(), 1u);
    EXPECT_EQ(row->runs[0].start, 0);
    EXPECT_EQ(row->runs[0].end, 6);
    EXPECT_FALSE(row->runs[0].style.explicitBackground);
}

TEST(SnapshotPlainRow, RunStylesResolveFontsColoursAndDecorations) {
    PlainFixture p(12);
    // Bold palette 3, a palette-4 background blank after an erase, true colour, underline styles.
    const auto row = p.build("\x1b[1;33mB\x1b[0m\x1b[38;2;10;20;30mT\x1b[0m\x1b[4:3mc\x1b[4:4md\x1b[21me\x1b[0m"
                             "\x1b[9ms\x1b[0m\x1b[44m\x1b[K");
    ASSERT_TRUE(row);
    // B, T, c, d, e and s each make a run, and the erased columns 6 to 11 make the seventh.
    ASSERT_GE(row->runs.size(), 7u);
    const auto& bold = row->runs[0].style;
    EXPECT_EQ(bold.fontIndex, 1);
    // SGR 33 is palette entry 3; bold moves it to its bright partner, 3 + 8 = 11.
    EXPECT_EQ(p.resolved(bold.foreground), p.context().ansiColors[11]);
    EXPECT_TRUE(row->runs[1].style.foreground.isRgb());
    // Red sits in the low byte, then green, then blue.
    EXPECT_EQ(row->runs[1].style.foreground.rgbPayload(), 10u | 20u << 8 | 30u << 16);
    struct Underline {
        int64_t nsStyle;
        UnderlineStyle style;
    };
    // In feed order: 4:3 is curly, 4:4 dotted and 21 double. Their runs start at index 2, after B
    // and T.
    const Underline underlines[] = {{1, UnderlineStyle::curly}, {0x101, UnderlineStyle::dotted}, {9, UnderlineStyle::double_}};
    for (int i = 0; i < 3; ++i) {
        const auto& underline = row->runs[size_t(2 + i)].style.underline;
        ASSERT_TRUE(underline) << i;
        EXPECT_EQ(underline->nsStyle, underlines[i].nsStyle) << i;
        EXPECT_EQ(underline->style, underlines[i].style) << i;
    }
    EXPECT_TRUE(row->runs[5].style.strikethrough);
    // The erase ran with SGR 44 active, so the blanks carry palette 4 as an explicit background
    // although they hold no text.
    const auto& erased = row->runs.back().style;
    EXPECT_EQ(row->bytes.back(), 0x20);
    EXPECT_TRUE(erased.explicitBackground);
    EXPECT_EQ(p.resolved(erased.background), p.context().ansiColors[4]);
}

TEST(SnapshotPlainRow, EqualLooksMergeAndOverlaysSplit) {
    PlainFixture p(10);
    p.selection.active = true;
    // Positions are column, then row. The end column is left out unless it is the last one, so
    // this selects columns 4 and 5.
    p.selection.start = {4, 0};
    p.selection.end = {6, 0};
    // c d e f carry an underline colour without an underline: another style, the same look.
    const auto row = p.build("ab\x1b[58;5;1mcdef\x1b[0m\x1b[8mgh\x1b[0m");
    ASSERT_TRUE(row);
    // The runs are [0, 4) for abcd, [4, 6) for the selected ef, [6, 8) for the concealed gh and
    // [8, 10) for the untouched rest. c and d join ab despite their different style.
    ASSERT_EQ(row->runs.size(), 4u);
    EXPECT_EQ(row->runs[0].start, 0);
    EXPECT_EQ(row->runs[0].end, 4);
    EXPECT_EQ(row->runs[1].end, 6);
    EXPECT_TRUE(row->runs[1].style.selectionBackground);
    EXPECT_EQ(p.resolved(row->runs[1].style.foreground), (FrameColor{1, 1, 0, 1}));
    EXPECT_EQ(row->runs[2].start, 6);
    EXPECT_EQ(p.resolved(row->runs[2].style.foreground).alpha, 0);
    EXPECT_EQ(row->bytes[5], 'f');
    // Concealed letters are written as spaces, so g and h don't appear in the bytes either.
    EXPECT_EQ(row->bytes[6], 0x20);
    EXPECT_EQ(row->bytes[7], 0x20);
    EXPECT_EQ(row->runs[3].start, 8);
}

} // namespace
} // namespace pallux
