/*
 * Drives a real terminal through escape sequences and checks where the cursor ends up, along with
 * the state that moves with it: refresh range, scroll region, tab stops, saved positions,
 * conformance and text direction. The table-driven tests build a fresh fixture for each case, so
 * no mode or region leaks into the next one. Setup comes first, then the cursor is placed, then
 * the input under test is fed and the state is read back. The tab stop and saved cursor tests
 * instead run one terminal through a chain, where a step relies on what earlier ones left.
 */
#include <gtest/gtest.h>

#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;

struct MoveCase {
    const char* name;
    // Modes set before the input.
    bool originMode = false;
    bool marginMode = false;
    // Scroll region and margins (1-based, as the sequences take them); 0 leaves them full.
    int top = 0, bottom = 0, left = 0, right = 0;
    // Positions are 0-based and column first, unlike the region and margins above. On the
    // 40-column screen used here, column 40 is the pending wrap state: one past the last cell.
    Position start;
    const char* input;
    Position expected;
};

TEST(TerminalCursor, MovementsClampAsTheirSequencesSay) {
    // With the region 6 to 11 the rows are 5 to 10, so CUU 20 from row 14 stops at 5, and VPA 3 in
    // origin mode gives 5 + 2 = 7. With margins 5 to 10 the columns are 4 to 9, yet HPR 5 from
    // column 8 reaches 13.
    const MoveCase cases[] = {
        {"CUU above the region stops at row 0", false, false, 6, 11, 0, 0, {3, 2}, "\x1b[9A", {3, 0}},
        {"CUU inside the region stops at its top", false, false, 6, 11, 0, 0, {3, 8}, "\x1b[9A", {3, 5}},
        {"CUU below the region stops at its top", false, false, 6, 11, 0, 0, {3, 14}, "\x1b[20A", {3, 5}},
        {"CUD below the region stops at the last row", false, false, 6, 11, 0, 0, {3, 12}, "\x1b[99B", {3, 19}},
        {"CUD inside stops at the bottom", false, false, 6, 11, 0, 0, {3, 7}, "\x1b[99B", {3, 10}},
        {"CUD pulls a pending wrap back", false, false, 0, 0, 0, 0, {40, 0}, "\x1b[B", {39, 1}},
        {"CUU keeps a pending wrap", false, false, 0, 0, 0, 0, {40, 3}, "\x1b[A", {40, 2}},
        {"CUF right of the right margin heads for the last column", false, true, 0, 0, 5, 10, {15, 0}, "\x1b[99C",
         {39, 0}},
        {"CUF stops at the right margin", false, true, 0, 0, 5, 10, {6, 0}, "\x1b[99C", {9, 0}},
        {"CUB stops at the left margin", false, true, 0, 0, 5, 10, {8, 0}, "\x1b[99D", {4, 0}},
        {"CUB left of the margin goes to column 0", false, true, 0, 0, 5, 10, {3, 0}, "\x1b[99D", {0, 0}},
        {"CUP in origin mode is relative to the region", true, false, 6, 11, 0, 0, {0, 0}, "\x1b[1;1H", {0, 5}},
        {"CUP in origin mode clamps to the region", true, false, 6, 11, 0, 0, {0, 0}, "\x1b[99;1H", {0, 10}},
        {"CUP in origin and margin mode starts at the left margin", true, true, 6, 11, 5, 10, {0, 0}, "\x1b[1;1H",
         {4, 5}},
        {"HVP in origin mode may leave the region", true, false, 6, 11, 0, 0, {0, 0}, "\x1b[99;1f", {0, 19}},
        {"CHA with origin and margin mode never passes the last column", true, true, 0, 0, 11, 20, {0, 0},
         "\x1b[99G", {39, 0}},
        {"HPA with origin and margin mode stops at the right margin", true, true, 0, 0, 11, 20, {0, 0}, "\x1b[99`",
         {19, 0}},
        {"HPR ignores margins", false, true, 0, 0, 5, 10, {8, 0}, "\x1b[5a", {13, 0}},
        {"VPA in origin mode", true, false, 6, 11, 0, 0, {2, 0}, "\x1b[3d", {2, 7}},
        {"VPR ignores the region", false, false, 6, 11, 0, 0, {2, 9}, "\x1b[5e", {2, 14}},
        {"CNL goes to the left margin", false, true, 0, 0, 5, 10, {8, 1}, "\x1b[E", {4, 2}},
        {"DECSTBM with one row changes nothing but homes", false, false, 0, 0, 0, 0, {5, 5}, "\x1b[5;5r", {0, 0}},
        {"Setting origin mode homes to the region's top left", false, true, 6, 11, 5, 10, {8, 8}, "\x1b[?6h",
         {4, 5}},
        {"Resetting origin mode homes to the screen's top left", true, false, 6, 11, 0, 0, {3, 8}, "\x1b[?6l",
         {0, 0}},
        {"Setting origin mode again homes again", true, false, 6, 11, 0, 0, {3, 8}, "\x1b[?6h", {0, 5}},
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(40, 20));
        if (c.top) f.feed("\x1b[" + std::to_string(c.top) + ";" + std::to_string(c.bottom) + "r");
        if (c.marginMode) {
            // Margin mode has to be on first: without it, CSI s saves the cursor instead of
            // setting margins.
            f.feed("\x1b[?69h");
            f.feed("\x1b[" + std::to_string(c.left) + ";" + std::to_string(c.right) + "s");
        }
        TerminalTestAccess::setOriginMode(f.t(), c.originMode);
        // Placed after the region is set, because DECSTBM homes the cursor and would undo the
        // start position.
        f.moveTo(c.start.col, c.start.row);
        f.feed(c.input);
        EXPECT_EQ(f.cursor(), c.expected) << c.name;
        // Whatever the input did to the position, the next character must not join the grapheme
        // printed before it.
        EXPECT_TRUE(f.t().cursorStartsNewGrapheme()) << c.name;
    }
}

TEST(TerminalCursor, PositioningMarksTheRowLeftAndTheRowReached) {
    struct Case {
        int64_t fromRow;
        const char* input;
        // Both ends are inclusive and relative to the screen, smaller row first whichever way the
        // cursor moved. Going from row 7 to CUP row 3 (index 2) gives 2 to 7.
        int64_t firstRow, lastRow;
        // The top row the viewport shows; -1 keeps the bottom of the history in view.
        int64_t viewportTop;
    };
    const Case cases[] = {
        {7, "\x1b[3;4H", 2, 7, -1},
        {1, "\x1b[9;1H", 1, 8, -1},
        {4, "\x1b[5;9H", 4, 4, -1},
        {0, "\x1b[99;99H", 0, 9, -1},
        {6, "\x1b[2;1H", 1, 6, 3},
    };
    for (const Case& c : cases) {
        TerminalFixture f(optionsOfSize(10, 10, 20));
        // Nine line feeds reach the last of the 10 rows and the other 16 scroll, so there is
        // history and scroll-invariant rows differ from screen rows.
        for (int line = 0; line < 25; ++line)
            f.feed("line\r\n");
        if (c.viewportTop >= 0) f.b().setYDisp(c.viewportTop);
        const int64_t yDisp = f.b().yDisp();
        f.moveTo(0, c.fromRow);
        // Cleared once the cursor is in place, so that the starting row can enter the range only
        // if the sequence itself marks the row it leaves.
        f.t().terminalLock().withLock([&] { f.t().clearUpdateRange(); });
        f.feed(c.input);
        EXPECT_EQ(f.t().refreshStart(), c.firstRow) << c.input;
        EXPECT_EQ(f.t().refreshEnd(), c.lastRow) << c.input;
        // With the viewport's top at 3, screen rows 1 to 6 become 4 to 9.
        EXPECT_EQ(f.t().scrollInvariantRefreshStart(), yDisp + c.firstRow) << c.input;
        EXPECT_EQ(f.t().scrollInvariantRefreshEnd(), yDisp + c.lastRow) << c.input;
    }
}

TEST(TerminalCursor, ScrollRegionTakesAtLeastTwoRows) {
    TerminalFixture f(optionsOfSize(40, 20));
    f.feed("\x1b[5;6r");
    EXPECT_EQ(f.b().scrollTop(), 4);
    EXPECT_EQ(f.b().scrollBottom(), 5);
    // A bottom past the screen is clamped to the last row, 19.
    f.feed("\x1b[3;99r");
    EXPECT_EQ(f.b().scrollTop(), 2);
    EXPECT_EQ(f.b().scrollBottom(), 19);
    // A one-row region is refused and the previous one stays, so the top is still 2 and not 6.
    f.feed("\x1b[7;7r");
    EXPECT_EQ(f.b().scrollTop(), 2);
}

TEST(TerminalCursor, ReverseWrapFollowsContinuationRows) {
    struct Case {
        const char* name;
        bool extended;
        bool rowIsContinuation;
        Position start;
        Position expected;
    };
    const Case cases[] = {
        {"continuation row goes to the end of the row above", false, true, {0, 3}, {39, 2}},
        {"an unwrapped row stays", false, false, {0, 3}, {0, 3}},
        {"the region's top stays", false, true, {0, 0}, {0, 0}},
        {"extended wraps from the region's top to its bottom", true, false, {0, 0}, {39, 19}},
        {"a pending wrap lands on the last column", false, false, {40, 3}, {39, 3}},
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(40, 20));
        (c.extended ? TerminalTestAccess::setReverseWraparoundExtended : TerminalTestAccess::setReverseWraparound)(
            f.t(), true);
        // Cases start on row 3 or row 0, so both get the flag; only the starting row's matters to
        // the result.
        f.b().lines()[3]->setIsWrapped(c.rowIsContinuation);
        f.b().lines()[0]->setIsWrapped(c.rowIsContinuation);
        f.moveTo(c.start.col, c.start.row);
        // No count is given, which reaches the handler as 0 and is raised to 1 before the reverse
        // wrap.
        f.feed("\x1b[D");
        EXPECT_EQ(f.cursor(), c.expected) << c.name;
        // CUB has already moved the cursor, so it goes back to the start before BS, which has its
        // own handler, must give the same result.
        f.moveTo(c.start.col, c.start.row);
        f.feed("\b");
        EXPECT_EQ(f.cursor(), c.expected) << c.name << " (BS)";
    }
}

TEST(TerminalCursor, TabStops) {
    TerminalFixture f(optionsOfSize(40, 5));
    f.feed("\t");
    EXPECT_EQ(f.b().x(), 8);
    // The first step goes from 8 to 0 and the other two stay there.
    f.feed("\x1b[3Z");
    EXPECT_EQ(f.b().x(), 0);
    f.moveTo(3, 0);
    // HTS sets a stop at column 3, which the tab from column 0 now meets before the one at 8.
    f.feed("\x1bH\r\t");
    EXPECT_EQ(f.b().x(), 3);
    // TBC without a parameter clears the stop under the cursor, so this relies on the cursor still
    // being at 3.
    f.feed("\x1b[g\r\t");
    EXPECT_EQ(f.b().x(), 8);
    f.feed("\x1b[2I");
    EXPECT_EQ(f.b().x(), 24);
    // With every stop cleared, a tab runs to the last column and a back tab to column 0.
    f.feed("\x1b[3g\r\t");
    EXPECT_EQ(f.b().x(), 39);
    f.feed("\x1b[Z");
    EXPECT_EQ(f.b().x(), 0);
}

TEST(TerminalCursor, SavedCursorIsPerScreenAndRestoresDefaultsWithoutASave) {
    TerminalFixture f(optionsOfSize(40, 10));
    f.moveTo(5, 6);
    // The literal is split because a hex escape takes in all hex digits that follow, so 7 would
    // become part of it.
    f.feed("\x1b" "7");
    f.feed("\x1b[?47h");
    f.moveTo(9, 9);
    // Nothing was saved on the alternate screen, so restoring homes the cursor; the normal
    // screen's save survives the switch.
    f.feed("\x1b" "8");
    EXPECT_EQ(f.cursor(), (Position{0, 0}));
    f.feed("\x1b[?47l");
    f.moveTo(1, 1);
    f.feed("\x1b" "8");
    EXPECT_EQ(f.cursor(), (Position{5, 6}));
    // A saved pending wrap comes back as the last column.
    f.moveTo(40, 2);
    f.feed("\x1b[s\x1b[H\x1b[u");
    EXPECT_EQ(f.cursor(), (Position{39, 2}));
}

TEST(TerminalCursor, ConformanceLevelAndPresentationDirection) {
    struct Case {
        std::vector<int64_t> pars;
        bool eightBitBefore;
        TerminalConformance level;
        bool eightBitAfter;
    };
    const Case cases[] = {
        {{61, 0}, true, TerminalConformance::vt100, false},
        {{62, 1}, true, TerminalConformance::vt200, false},
        {{64}, true, TerminalConformance::vt400, true},
        {{70, 2}, false, TerminalConformance::vt500, true},
    };
    for (const auto& c : cases) {
        TerminalFixture f;
        if (c.eightBitBefore) f.feed("\x1b G");
        // Calls the handler directly, without the parser or the sequence table.
        TerminalTestAccess::performer(f.t()).cmdSetConformanceLevel(
            CsiParameters(c.pars.data(), static_cast<int64_t>(c.pars.size())), {});
        EXPECT_EQ(f.t().conformance(), c.level);
        EXPECT_EQ(f.t().cc().send8bit, c.eightBitAfter);
    }

    TerminalFixture f;
    // The space before S selects SPD; without it the sequence would be SU and scroll.
    f.feed("\x1b[1 S");
    EXPECT_FALSE(f.t().bidiRTLPreference());
    f.feed("\x1b[3 S");
    EXPECT_TRUE(f.t().bidiRTLPreference());
    // The preference reaches the defaults of both buffers, including the inactive one, as well as
    // lines that already exist.
    EXPECT_EQ(f.t().normalBuffer().defaultBidiState().fallbackDirection, BidiDirection::rightToLeft);
    EXPECT_EQ(f.t().altBuffer().defaultBidiState().fallbackDirection, BidiDirection::rightToLeft);
    EXPECT_EQ(f.b().lines()[0]->bidiState().fallbackDirection, BidiDirection::rightToLeft);
    EXPECT_EQ(f.t().refreshEnd(), f.t().rows() - 1);
}

} // namespace
} // namespace pallux
