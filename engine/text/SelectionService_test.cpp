/*
 * Checks how SelectionService stores, extends and maintains a selection, by driving it against a
 * real Terminal and reading back its ends, ranges, flags and notices. Selecting ties the pieces
 * together: output enters through feed or feedKeepingSelection, the service moves or drops its
 * selection, and CountingHost counts what the terminal reports. Many tests are tables of named
 * cases, most of them building a new Selecting per case so that no state leaks from one to the
 * next. Positions are written column first, {col, row}, while the overloads taking two integers
 * want the row first. Column ranges are half-open.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "engine/text/SelectionService.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using Mode = SelectionService::SelectionMode;
using Columns = std::optional<SelectionService::ColumnRange>;

// A host that counts the selection notices it hears.
struct CountingHost : test_support::SendRecorder {
    // Tests compare this with an exact number or with a value noted just before, so one notice too
    // many fails just as one too few does.
    int changes = 0;
    void selectionChanged(Terminal&) override { ++changes; }
};

// A terminal with one selection service, as the view sets it up (no exclusive end).
struct Selecting {
    // The order of these three members matters: members are built in the order they are declared,
    // and the terminal is made from the host and the selection from the terminal. Destruction runs
    // the other way, so the service unregisters while the terminal still exists.
    std::shared_ptr<CountingHost> host = std::make_shared<CountingHost>();
    std::shared_ptr<Terminal> terminal;
    SelectionService selection;

    explicit Selecting(int64_t cols = 20, int64_t rows = 5, int64_t scrollback = 100,
                       bool exclusiveEnd = false)
        : terminal(std::make_shared<Terminal>(host, optionsOfSize(cols, rows, scrollback))),
          selection(terminal, exclusiveEnd) {}

    Terminal& t() { return *terminal; }
    Buffer& b() { return terminal->buffer(); }
    // Nothing is captured or compared here, so after a plain feed a selection changes only through
    // what the terminal itself tells its registered services, such as a scroll.
    void feed(std::string_view s) {
        terminal->terminalLock().withLock([&] { terminal->feed(s); });
    }
    // Output parsed the way the host feed does it: captured before, compared after.
    void feedKeepingSelection(std::string_view s) {
        // Capture, parse and compare share one hold of the lock, so the snapshot is judged against
        // exactly this output. The capture is empty while nothing is selected, hence the test
        // before the comparison.
        terminal->terminalLock().withLock([&] {
            const auto snapshot = selection.captureSelectedContent();
            terminal->feed(s);
            if (snapshot) selection.clearIfSelectedContentChanged(*snapshot);
        });
    }
    // Writes the ends through the plain setters because setSelection would clamp them: a column of
    // -4, or of 80 in an 80-column terminal, has to reach selectedColumnsRange unchanged. The two
    // ends may come in either order, which is how the backward cases are made.
    void place(Position start, Position end, bool block = false) {
        selection.setStart(start);
        selection.setEnd(end);
        selection.setIsBlock(block);
        selection.setActive(true);
    }
};

using test_support::wideZhong;

// ---- The selected columns of a row

TEST(SelectionColumns, FollowTheDirectionAndTheLastColumnRule) {
    struct Case {
        std::string name;
        bool exclusiveEnd;
        bool block;
        Position start;
        Position end;
        int64_t cols;
        int64_t row;
        Columns expected;
    };
    // Without an exclusive end, a selection cannot name the boundary after the last column, so an
    // end in column 79 of 80 counts as 80: {2, 4} to {79, 4} gives 2 to 80, while an end at 78
    // gives 2 to 78. The later end in reading order decides this over several rows, whichever end
    // is stored as the start. On a single row, a backward selection gets no such extension: 79
    // back to 2 gives 2 to 79.
    const Case cases[] = {
        {"forward to the last column takes it", false, false, {2, 4}, {79, 4}, 80, 4, {{2, 80}}},
        {"short of the last column leaves the end out", false, false, {2, 4}, {78, 4}, 80, 4, {{2, 78}}},
        {"backward on one row never takes the last column", false, false, {79, 4}, {2, 4}, 80, 4, {{2, 79}}},
        {"equal ends select nothing", false, false, {5, 4}, {5, 4}, 80, 4, std::nullopt},
        {"forward first row runs to the row end", false, false, {5, 1}, {10, 3}, 80, 1, {{5, 80}}},
        {"forward middle row is whole", false, false, {5, 1}, {10, 3}, 80, 2, {{0, 80}}},
        {"forward last row stops before the end", false, false, {5, 1}, {10, 3}, 80, 3, {{0, 10}}},
        {"forward last row in the last column takes it", false, false, {5, 1}, {79, 3}, 80, 3, {{0, 80}}},
        {"backward first row starts at the end", false, false, {10, 3}, {5, 1}, 80, 1, {{5, 80}}},
        {"backward last row stops before the start", false, false, {10, 3}, {5, 1}, 80, 3, {{0, 10}}},
        {"backward start in the last column takes it", false, false, {79, 3}, {5, 1}, 80, 3, {{0, 80}}},
        {"rows outside select nothing (above)", false, false, {5, 1}, {10, 3}, 80, 0, std::nullopt},
        {"rows outside select nothing (below)", false, false, {5, 1}, {10, 3}, 80, 4, std::nullopt},
        {"block of equal columns selects nothing", false, true, {4, 1}, {4, 3}, 80, 2, std::nullopt},
        {"block columns are the same on every row", false, true, {7, 1}, {3, 3}, 80, 2, {{3, 7}}},
        {"block reaching the last column takes it", false, true, {3, 1}, {79, 3}, 80, 1, {{3, 80}}},
        {"exclusive end leaves the last column out", true, false, {2, 4}, {79, 4}, 80, 4, {{2, 79}}},
        {"exclusive end may stand past the last column", true, false, {2, 4}, {80, 4}, 80, 4, {{2, 80}}},
        {"a narrower row cuts the range", false, false, {2, 4}, {79, 4}, 10, 4, {{2, 10}}},
        {"a start beyond a narrow row selects nothing", false, false, {30, 1}, {10, 3}, 10, 1, std::nullopt},
        {"negative columns are cut at 0", false, false, {-4, 4}, {3, 4}, 80, 4, {{0, 3}}},
        {"a row of no cells has no columns", false, false, {0, 1}, {10, 3}, 0, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        Selecting s(80, 5, 100, c.exclusiveEnd);
        s.place(c.start, c.end, c.block);
        // The width is passed in apart from the terminal's 80 columns, so the same terminal can
        // answer for a row of 10 cells or of none. A start in column 30 of a 10-cell row leaves
        // nothing to select.
        EXPECT_EQ(s.selection.selectedColumnsRange(c.row, c.cols), c.expected) << c.name;
    }
}

// ---- Activity, notices and the pivot

TEST(SelectionState, ActivityIsCountedNoticedAndForgetsThePivot) {
    Selecting s;
    auto& sel = s.selection;
    // A new service has a pivot at the origin rather than none, so tests that need its absence
    // must clear it first.
    EXPECT_EQ(sel.pivot(), (Position{0, 0}));
    sel.selectNone();
    EXPECT_EQ(s.host->changes, 0) << "nothing to clear, nothing to tell";

    // The first call changes the state and the second does not, yet both are reported. The
    // terminal's count moves only with a real change, so it stays at 1.
    sel.setActiveAndNotify();
    sel.setActiveAndNotify();
    EXPECT_EQ(s.host->changes, 2) << "every call is told";
    EXPECT_EQ(s.t().activeSelectionCount(), 1) << "but counted once";

    // These three are planted so that selectNone has something to undo: going inactive forgets the
    // pivot, and resetting the mode brings back character mode and clears the row anchor.
    sel.setPivot(Position{3, 1});
    sel.setSelectionMode(Mode::word);
    sel.setRowSelectionAnchor(2);
    sel.selectNone();
    EXPECT_FALSE(sel.active());
    EXPECT_EQ(s.t().activeSelectionCount(), 0);
    EXPECT_EQ(s.host->changes, 3);
    EXPECT_FALSE(sel.pivot().has_value());
    EXPECT_EQ(sel.selectionMode(), Mode::character);
    EXPECT_FALSE(sel.rowSelectionAnchor().has_value());

    // Assigning false again tells nobody, but still drops a pivot set meanwhile.
    sel.setPivot(Position{1, 1});
    sel.setActive(false);
    EXPECT_EQ(s.host->changes, 3);
    EXPECT_FALSE(sel.pivot().has_value());
}

// The hasSR part follows the two ends and not the active flag: {1, 2} to {3, 4} shows true while
// inactive, and moving the end back onto the start shows false while active. The first text shows
// the initial pivot at the origin, the second shows nil.
TEST(SelectionState, DebugDescriptionShowsEndsAndPivot) {
    Selecting s;
    s.selection.setStart({1, 2});
    s.selection.setEnd({3, 4});
    EXPECT_EQ(s.selection.debugDescription(),
              "[Selection (active=false, start=col=1 row=2 end=col=3 row=4 hasSR=true pivot=col=0 row=0]");
    s.selection.setActive(true);
    s.selection.setPivot(std::nullopt);
    s.selection.setEnd({1, 2});
    EXPECT_EQ(s.selection.debugDescription(),
              "[Selection (active=true, start=col=1 row=2 end=col=1 row=2 hasSR=false pivot=nil]");
}

// The service is active when it moves, so both its registration and its share of the active count
// must leave the old terminal and arrive at the new one. The fixture still holds the old terminal,
// which lets the test look at what was left behind.
TEST(SelectionState, MovingToAnotherTerminalMovesTheRegistration) {
    Selecting s;
    auto other = std::make_shared<Terminal>(s.host, optionsOfSize(10, 3));
    s.selection.setActive(true);
    s.selection.setTerminal(other);
    EXPECT_TRUE(s.t().selections().empty());
    EXPECT_EQ(s.t().activeSelectionCount(), 0);
    ASSERT_EQ(other->selections().size(), 1u);
    EXPECT_EQ(other->selections()[0].value, &s.selection);
    EXPECT_EQ(other->activeSelectionCount(), 1);
    EXPECT_EQ(&s.selection.terminal(), other.get());
}

// ---- Starting and setting

TEST(SelectionSetting, ClampsAgainstTheActiveBuffer) {
    // The highest column is 19 for 20 columns, or 20 with an exclusive end, and the rows run from
    // 0 to 4. So {50, 2} becomes {19, 2} or {20, 2}, and {4, 99} becomes {4, 4}.
    struct Case {
        std::string name;
        bool exclusiveEnd;
        Position in;
        Position out;
    };
    // 20 columns, 5 rows and no output: the buffer holds 5 lines.
    const Case cases[] = {
        {"inside stays", false, {7, 2}, {7, 2}},
        {"past the right edge stops at the last column", false, {50, 2}, {19, 2}},
        {"with an exclusive end it stops one past", true, {50, 2}, {20, 2}},
        {"negative values stop at 0", false, {-3, -9}, {0, 0}},
        {"past the last line stops on it", false, {4, 99}, {4, 4}},
    };
    for (const auto& c : cases) {
        Selecting s(20, 5, 100, c.exclusiveEnd);
        EXPECT_EQ(s.selection.clamp(s.b(), c.in), c.out) << c.name;
        // The pivot and the row mode are set so that setSelection can be seen to drop both. The
        // same input then goes through startBlockSelection, which must clamp in the same way and
        // put both ends on one cell, leaving no range.
        s.selection.setPivot(Position{1, 1});
        s.selection.setSelectionMode(Mode::row);
        s.selection.setSelection({0, 0}, c.in);
        EXPECT_EQ(s.selection.end(), c.out) << c.name;
        EXPECT_FALSE(s.selection.pivot().has_value()) << c.name;
        EXPECT_EQ(s.selection.selectionMode(), Mode::character) << c.name;
        s.selection.startBlockSelection(c.in);
        EXPECT_EQ(s.selection.start(), c.out) << c.name;
        EXPECT_TRUE(s.selection.isBlock()) << c.name;
        EXPECT_FALSE(s.selection.hasSelectionRange()) << c.name;
    }
}

TEST(SelectionSetting, ScreenRowsCountFromTheViewportTop) {
    Selecting s(20, 5);
    for (int i = 0; i < 12; ++i)
        s.feed("line\r\n");
    // With the viewport top at buffer row 3, screen row 1 is buffer row 4, so startSelection(1, 4)
    // lands on {4, 4}. In the same way setSoftStart(2, 6) gives {6, 5} and dragExtend(0, 1) gives
    // {1, 3}.
    s.b().setYDisp(3);
    s.selection.setPivot(Position{9, 9});
    s.selection.startSelection(1, 4);
    EXPECT_EQ(s.selection.start(), (Position{4, 4}));
    EXPECT_EQ(s.selection.end(), (Position{4, 4}));
    EXPECT_EQ(s.selection.pivot(), (Position{9, 9})) << "a plain start keeps the pivot";
    s.selection.setSelectionMode(Mode::word);
    s.selection.setSoftStart(2, 6);
    EXPECT_EQ(s.selection.start(), (Position{6, 5}));
    EXPECT_EQ(s.selection.selectionMode(), Mode::word) << "a soft start keeps the mode";
    // Back to character mode first, since a drag in word mode would take whole words instead of
    // storing the cell it was given.
    s.selection.setSelectionMode(Mode::character);
    s.selection.dragExtend(0, 1);
    EXPECT_EQ(s.selection.end(), (Position{1, 3}));
}

TEST(SelectionSetting, SelectAllCoversEveryLineOfTheBuffer) {
    Selecting s(80, 24, 500);
    // The first 23 line feeds bring the cursor to the bottom of 24 rows and the other 500 scroll,
    // which fills the 500 rows of scrollback exactly: 500 + 24 = 524 lines, the last being row
    // 523.
    s.feed(std::string(523, '\n'));
    ASSERT_EQ(s.b().lines().count(), 524);
    s.selection.setPivot(Position{2, 2});
    s.selection.selectAll();
    EXPECT_EQ(s.selection.start(), (Position{0, 0}));
    EXPECT_EQ(s.selection.end(), (Position{79, 523}));
    EXPECT_TRUE(s.selection.active());
    EXPECT_TRUE(s.selection.hasSelectionRange());
    EXPECT_FALSE(s.selection.pivot().has_value());
    EXPECT_EQ(s.host->changes, 1);
    // Rows 0 to 522 are whole because the selection runs on past them. Row 523 is whole because
    // its end stands in column 79, the last one, and so takes that column too.
    for (int64_t row = 0; row < 524; ++row)
        ASSERT_EQ(s.selection.selectedColumnsRange(row, 80), (Columns{{0, 80}})) << row;
}

// ---- Rows and logical lines

TEST(SelectionRows, LogicalLinesFollowWrappedRows) {
    // 10 columns: a 25-character line wraps over rows 1 to 3; rows 0 and 4 stand alone.
    Selecting s(10, 6);
    s.feed("top\r\n" + std::string(25, 'x') + "\r\nbottom");
    struct Case {
        int64_t through;
        SelectionService::RowRange expected;
    };
    // The 25 characters fill rows 1 and 2 and half of row 3, so asking for any of the three gives
    // 1 to 3. Rows outside the buffer, such as -1 and 99, come back as a range of just themselves.
    const Case cases[] = {{0, {0, 0}}, {1, {1, 3}},    {2, {1, 3}},   {3, {1, 3}},
                          {4, {4, 4}}, {-1, {-1, -1}}, {99, {99, 99}}};
    for (const auto& c : cases)
        EXPECT_EQ(s.selection.logicalLineRows(c.through), c.expected) << c.through;

    s.selection.select(2);
    EXPECT_EQ(s.selection.start(), (Position{0, 1}));
    EXPECT_EQ(s.selection.end(), (Position{9, 3}));
    EXPECT_EQ(s.selection.selectedColumnsRange(3, 10), (Columns{{0, 10}})) << "the last row to its end";
    // The anchor is the row that was asked for, not row 1 where its logical line begins. Later
    // extensions find the whole line from it again.
    EXPECT_EQ(s.selection.rowSelectionAnchor(), 2);
    EXPECT_TRUE(s.selection.selectingRows());
    EXPECT_TRUE(s.selection.active());

    // Row-mode extensions take whole logical lines from the anchor.
    s.selection.dragExtend(Position{3, 4});
    EXPECT_EQ(s.selection.start(), (Position{0, 1}));
    EXPECT_EQ(s.selection.end(), (Position{9, 4}));
    // Extends from the anchor and not from the previous end: the line around row 2 covers rows 1
    // to 3, joining row 0 gives 0 to 3, and row 4, taken in by the drag before, drops out.
    s.selection.shiftExtend(Position{3, 0});
    EXPECT_EQ(s.selection.start(), (Position{0, 0}));
    EXPECT_EQ(s.selection.end(), (Position{9, 3}));
}

// ---- Extending

TEST(SelectionExtending, ShiftClickKeepsTheFarEnd) {
    struct Case {
        std::string name;
        Position start;
        Position end;
        Position click;
        Position newStart;
        Position newEnd;
    };
    // Positions compare by row before column, so {3, 3} comes after {10, 2}. A click beyond the
    // stored start turns the selection round: with {5, 1} to {10, 2}, a click at {2, 0} makes the
    // old end {10, 2} the start and the click the end, so the old text stays covered. Otherwise
    // the start stays and only the end moves.
    const Case cases[] = {
        {"before a forward selection: the old end anchors", {5, 1}, {10, 2}, {2, 0}, {10, 2}, {2, 0}},
        {"inside a forward selection only the end moves", {5, 1}, {10, 2}, {7, 1}, {5, 1}, {7, 1}},
        {"after a forward selection the end moves on", {5, 1}, {10, 2}, {3, 3}, {5, 1}, {3, 3}},
        {"after a backward selection: the old end anchors", {10, 2}, {5, 1}, {3, 3}, {5, 1}, {3, 3}},
        {"inside a backward selection only the end moves", {10, 2}, {5, 1}, {8, 1}, {10, 2}, {8, 1}},
        {"an empty selection just moves its end", {4, 1}, {4, 1}, {1, 0}, {4, 1}, {1, 0}},
    };
    for (const auto& c : cases) {
        Selecting s;
        // The ends are set without activating the selection, so the last check shows that
        // shiftExtend does it.
        s.selection.setStart(c.start);
        s.selection.setEnd(c.end);
        s.selection.shiftExtend(c.click);
        EXPECT_EQ(s.selection.start(), c.newStart) << c.name;
        EXPECT_EQ(s.selection.end(), c.newEnd) << c.name;
        EXPECT_TRUE(s.selection.active()) << c.name << ": a Shift-click selects even from nothing";
    }
}

TEST(SelectionExtending, ShiftClickOnABlockMovesTheNearestCorner) {
    struct Case {
        std::string name;
        Position click;
        Position newStart;
    };
    // The block spans columns 2...8 and rows 1...5 of a 10-row screen.
    const Case cases[] = {
        {"near the bottom right: the top left stays", {7, 5}, {2, 1}},
        {"near the top left: the bottom right stays", {3, 0}, {8, 5}},
        {"near the bottom left: the top right stays", {1, 5}, {8, 1}},
        {"near the top right: the bottom left stays", {9, 2}, {2, 5}},
        {"half way keeps the low column and row", {5, 3}, {2, 1}},
    };
    for (const auto& c : cases) {
        // Ten rows, because a block drag is clamped to the buffer: on the default five rows the
        // corner {8, 5} would end up on row 4.
        Selecting s(20, 10);
        s.selection.startBlockSelection({2, 1});
        s.selection.dragExtend(Position{8, 5});
        s.selection.shiftExtend(c.click);
        EXPECT_EQ(s.selection.start(), c.newStart) << c.name;
        EXPECT_EQ(s.selection.end(), c.click) << c.name;
        EXPECT_TRUE(s.selection.isBlock()) << c.name;
    }
}

TEST(SelectionExtending, PivotExtensionGrowsAroundThePivot) {
    Selecting s;
    // Has to be cleared by hand, as a new service starts with a pivot at the origin and the
    // extension would grow from there.
    s.selection.setPivot(std::nullopt);
    s.selection.setStart({1, 1});
    s.selection.setEnd({2, 1});
    s.selection.pivotExtend(Position{9, 3});
    EXPECT_EQ(s.selection.end(), (Position{2, 1})) << "no pivot, no change";
    EXPECT_FALSE(s.selection.active());
    EXPECT_EQ(s.host->changes, 0);

    // The ends are put in reading order around the pivot {6, 2}: {3, 1} comes before it and
    // becomes the start, {1, 3} comes after it and becomes the end. Extending onto the pivot
    // itself leaves an empty range but is still reported, which makes three notices for three
    // calls.
    s.selection.setPivot(Position{6, 2});
    s.selection.pivotExtend(Position{3, 1});
    EXPECT_EQ(s.selection.start(), (Position{3, 1}));
    EXPECT_EQ(s.selection.end(), (Position{6, 2}));
    s.selection.pivotExtend(Position{1, 3});
    EXPECT_EQ(s.selection.start(), (Position{6, 2}));
    EXPECT_EQ(s.selection.end(), (Position{1, 3}));
    s.selection.pivotExtend(Position{6, 2});
    EXPECT_FALSE(s.selection.hasSelectionRange());
    EXPECT_EQ(s.host->changes, 3);
}

// The same target, {45, 9}, on a screen of 20 by 5: a character drag keeps it as it is, while a
// block drag stores {19, 4}, the last column and the last line.
TEST(SelectionExtending, DragStoresCharacterEndsAsGivenAndClampsBlocks) {
    Selecting s(20, 5);
    s.selection.setStart({2, 1});
    s.selection.startSelection();
    s.selection.dragExtend(Position{45, 9});
    EXPECT_EQ(s.selection.end(), (Position{45, 9})) << "the view clamps character drags itself";
    s.selection.startBlockSelection({2, 1});
    s.selection.dragExtend(Position{45, 9});
    EXPECT_EQ(s.selection.start(), (Position{2, 1}));
    EXPECT_EQ(s.selection.end(), (Position{19, 4}));
}

TEST(SelectionExtending, WordDragKeepsTheWordOfThePress) {
    // alpha 0..5, beta 6..10, gamma 11..16.
    Selecting s(30, 3);
    s.feed("alpha beta gamma");
    s.selection.updatePointerSelection({7, 0}, true, 1);
    ASSERT_EQ(s.selection.start(), (Position{6, 0}));
    ASSERT_EQ(s.selection.end(), (Position{10, 0}));
    struct Step {
        Position to;
        Position start;
        Position end;
    };
    // The steps run one after another on the same selection. Each result is the word of the press,
    // 6 to 10, joined with the word now under the pointer, so moving from alpha back to beta must
    // shrink the range again. Growing from the previous range instead would keep alpha selected at
    // the second step.
    const Step steps[] = {
        {{1, 0}, {0, 0}, {10, 0}},  // back into alpha: alpha and beta
        {{8, 0}, {6, 0}, {10, 0}},  // back over the word of the press: beta alone
        {{13, 0}, {6, 0}, {16, 0}}, // on into gamma
        {{6, 0}, {6, 0}, {10, 0}},
    };
    for (const auto& step : steps) {
        s.selection.dragExtend(step.to);
        EXPECT_EQ(s.selection.start(), step.start) << step.to.col;
        EXPECT_EQ(s.selection.end(), step.end) << step.to.col;
    }
}

// ---- Host pointer selection

TEST(SelectionPointer, CharacterPressesAndDragsCoverWholeCells) {
    // "ab", a wide letter in columns 2 and 3, then "cd" in 4 and 5.
    Selecting s(20, 3);
    s.feed("ab" + wideZhong + "cd");
    auto& sel = s.selection;
    sel.updatePointerSelection({3, 0}, true, 0);
    EXPECT_EQ(sel.start(), (Position{2, 0})) << "the right half presses the whole letter";
    EXPECT_EQ(sel.end(), (Position{4, 0}));
    EXPECT_EQ(sel.pivot(), (Position{2, 0}));
    EXPECT_TRUE(sel.hasSelectionRange());

    sel.updatePointerSelection({5, 0}, false, 0);
    EXPECT_EQ(sel.start(), (Position{2, 0}));
    EXPECT_EQ(sel.end(), (Position{6, 0}));
    // The pivot is only the first column of the pressed letter, 2, so a backward drag has to look
    // up that letter's cell again to end at 4. Ending at the pivot itself would leave the letter
    // out.
    sel.updatePointerSelection({0, 0}, false, 0);
    EXPECT_EQ(sel.start(), (Position{0, 0}));
    EXPECT_EQ(sel.end(), (Position{4, 0})) << "backward, the pressed letter stays whole";

    sel.updatePointerSelection({5, 0}, true, 0);
    EXPECT_EQ(sel.start(), (Position{5, 0}));
    EXPECT_EQ(sel.end(), (Position{6, 0}));
    // Mode 3 keeps the pivot of the last press, column 5, whose cell ends at 6. The pointer is on
    // the wide letter that starts at 2, so the selection becomes 2 to 6.
    sel.updatePointerSelection({2, 0}, true, 3);
    EXPECT_EQ(sel.start(), (Position{2, 0})) << "an extending press grows from the pivot";
    EXPECT_EQ(sel.end(), (Position{6, 0}));
}

// Ends are boundaries between cells, so only one that cuts a wide letter in two has to move: a
// start goes left and an end goes right. Start 3 becomes 2, end 3 becomes 4, and start 9 becomes
// 8. End 10 is the row's width, with no cell to its right, and stays.
TEST(SelectionPointer, EndpointsSnapOutToWholeCharacters) {
    struct Case {
        std::string name;
        Position start;
        Position end;
        Position newStart;
        Position newEnd;
    };
    // Wide letters in columns 2-3 and 8-9 of a 10-column row.
    const Case cases[] = {
        {"a start in a right half moves to the letter", {3, 0}, {6, 0}, {2, 0}, {6, 0}},
        {"an end in a right half takes the whole letter", {0, 0}, {3, 0}, {0, 0}, {4, 0}},
        {"ends between characters stay", {2, 0}, {4, 0}, {2, 0}, {4, 0}},
        {"an end at the row width stays", {9, 0}, {10, 0}, {8, 0}, {10, 0}},
    };
    for (const auto& c : cases) {
        Selecting s(10, 3);
        s.feed("ab" + wideZhong + "cdef" + wideZhong);
        s.selection.setStart(c.start);
        s.selection.setEnd(c.end);
        s.selection.normalizePointerEndpoints();
        EXPECT_EQ(s.selection.start(), c.newStart) << c.name;
        EXPECT_EQ(s.selection.end(), c.newEnd) << c.name;
    }
}

// A pointer selection may store the row's width as its end even though the service has no
// exclusive end. An end clamped to column 9 would equal the start, and equal ends select nothing.
TEST(SelectionPointer, LastColumnCellEndsAtTheRowWidth) {
    Selecting s(10, 3);
    s.selection.updatePointerSelection({9, 1}, true, 0);
    EXPECT_EQ(s.selection.end(), (Position{10, 1}));
    EXPECT_EQ(s.selection.selectedColumnsRange(1, 10), (Columns{{9, 10}}));
}

TEST(SelectionPointer, WordAndRowPressesSetTheirAnchors) {
    // "ab" 0..2, "cd" 3..5, a comma in column 5; row 1 wraps into row 2.
    Selecting s(10, 4);
    s.feed("ab cd, ef\r\n" + std::string(15, 'w'));
    auto& sel = s.selection;
    sel.updatePointerSelection({1, 0}, true, 1);
    EXPECT_EQ(sel.selectionMode(), Mode::word);
    EXPECT_EQ(sel.start(), (Position{0, 0}));
    EXPECT_EQ(sel.end(), (Position{2, 0}));
    ASSERT_TRUE(sel.wordSelectionAnchor().has_value());
    EXPECT_EQ(*sel.wordSelectionAnchor(), (SelectionService::WordAnchor{{0, 0}, {2, 0}}));
    EXPECT_FALSE(sel.pivot().has_value());

    sel.updatePointerSelection({4, 0}, false, 1);
    EXPECT_EQ(sel.end(), (Position{5, 0})) << "a drag into a word takes the whole word";
    // The comma belongs to no word, so the drag takes just its own cell, 5 to 6, and joins it to
    // the anchor word at 0 to 2.
    sel.updatePointerSelection({5, 0}, false, 1);
    EXPECT_EQ(sel.start(), (Position{0, 0}));
    EXPECT_EQ(sel.end(), (Position{6, 0})) << "a drag onto the comma still takes its cell";

    sel.updatePointerSelection({3, 2}, true, 2);
    EXPECT_EQ(sel.selectionMode(), Mode::row);
    EXPECT_EQ(sel.rowSelectionAnchor(), 2);
    EXPECT_FALSE(sel.wordSelectionAnchor().has_value());
    EXPECT_EQ(sel.start(), (Position{0, 1}));
    EXPECT_EQ(sel.end(), (Position{9, 2}));
    // The call passes mode 0, but a drag goes by the mode its press left in the service. Row 0 is
    // therefore joined to the logical line of the anchor, rows 1 and 2.
    sel.updatePointerSelection({0, 0}, false, 0);
    EXPECT_EQ(sel.start(), (Position{0, 0})) << "a row drag keeps growing by rows";
    EXPECT_EQ(sel.end(), (Position{9, 2}));
}

TEST(SelectionPointer, DragOrExtendWithoutASelection) {
    Selecting s;
    s.selection.updatePointerSelection({4, 1}, false, 0);
    EXPECT_FALSE(s.selection.active()) << "a drag needs a selection";
    EXPECT_EQ(s.host->changes, 0);
    // A new service starts with a pivot at the origin. The expected start of {4, 1} shows that an
    // extending press with nothing selected does not grow from there but sets a pivot of its own.
    s.selection.updatePointerSelection({4, 1}, true, 3);
    EXPECT_TRUE(s.selection.active()) << "extending nothing is a plain press";
    EXPECT_EQ(s.selection.start(), (Position{4, 1}));
    EXPECT_EQ(s.selection.end(), (Position{5, 1}));
    EXPECT_EQ(s.selection.pivot(), (Position{4, 1}));
}

// ---- Upkeep across output

TEST(SelectionUpkeep, RewritingTheSelectedTextDecides) {
    struct Case {
        std::string name;
        std::string output;
        bool keeps;
    };
    // Escape sequences count rows and columns from 1, so the word sits on buffer row 1 in columns
    // 2 to 5. Writing the same text again touches the line but leaves equal cells, which keeps the
    // selection, while a new colour makes the cells differ. Inserting two blanks at the row's
    // start moves the word to columns 4 to 7, so columns 2 to 5 no longer hold it.
    const Case cases[] = {
        {"the same characters again", "\x1b[2;3Hword", true},
        {"output on another row", "\x1b[4;1Hother", true},
        {"output beside the selection on its row", "\x1b[2;12Hzz", true},
        {"one character changed", "\x1b[2;5Hx", false},
        {"the same characters in another colour", "\x1b[2;3H\x1b[31mword\x1b[m", false},
        {"erased", "\x1b[2;1H\x1b[K", false},
        {"a switch to the alternate screen", "\x1b[?1049h", false},
        {"text moved in under it", "\x1b[2;1H\x1b[2@", false},
    };
    for (const auto& c : cases) {
        Selecting s(20, 5);
        s.feed("\x1b[2;3Hword");
        s.selection.setSelection({2, 1}, {6, 1});
        s.feedKeepingSelection(c.output);
        EXPECT_EQ(s.selection.active(), c.keeps) << c.name;
    }
}

// The first part selects on the alternate screen and then leaves it. The snapshot remembers which
// buffer it was taken from, so the selection goes whatever the normal screen holds at those
// positions.
TEST(SelectionUpkeep, ASwitchBackDropsTooAndAWrapChangeIsSeen) {
    Selecting s(20, 5);
    s.feed("\x1b[?1049h");
    s.selection.setSelection({0, 0}, {5, 0});
    s.feedKeepingSelection("\x1b[?1049l");
    EXPECT_FALSE(s.selection.active());

    // A wrap flag changed under unchanged cells still counts as a change.
    s.feed("abcdef");
    s.selection.setSelection({0, 0}, {5, 0});
    const auto snapshot = s.selection.captureSelectedContent();
    ASSERT_TRUE(snapshot.has_value());
    // Set directly on the line, so that the wrap flag is the only thing that differs between the
    // capture and the comparison.
    s.b().lines()[0]->setIsWrapped(true);
    s.selection.clearIfSelectedContentChanged(*snapshot);
    EXPECT_FALSE(s.selection.active());
}

// Seven line breaks on five rows leave eight lines, with rows 0 to 2 in the scrollback. The
// selection from {4, 0} to {2, 4} meets each kind of row: row 0 in part, with 10 - 4 = 6 cells
// starting at column 4, rows 1 and 2 whole in the scrollback, row 3 whole but on the screen, and
// row 4 up to column 2.
TEST(SelectionUpkeep, CaptureCopiesCellsOnlyWhereNeeded) {
    // Three scrollback rows above a five-row screen.
    Selecting s(10, 5);
    for (int i = 0; i < 7; ++i)
        s.feed("row" + std::to_string(i) + "\r\n");
    ASSERT_EQ(s.b().yBase(), 3);
    EXPECT_FALSE(s.selection.captureSelectedContent().has_value()) << "nothing selected, nothing captured";

    s.selection.setSelection({4, 0}, {2, 4});
    const auto snapshot = s.selection.captureSelectedContent();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->buffer, &s.b());
    ASSERT_EQ(snapshot->rows.size(), 5u);
    EXPECT_EQ(snapshot->rows[0].columns, (SelectionService::ColumnRange{4, 10}));
    ASSERT_TRUE(snapshot->rows[0].cells.has_value()) << "a partly selected scrollback row keeps its cells";
    EXPECT_EQ(snapshot->rows[0].cells->size(), 6u);
    EXPECT_EQ((*snapshot->rows[0].cells)[0], s.b().lines()[0]->packedCell(4));
    EXPECT_FALSE(snapshot->rows[1].cells.has_value()) << "a whole scrollback row is judged by its generation";
    EXPECT_FALSE(snapshot->rows[2].cells.has_value());
    ASSERT_TRUE(snapshot->rows[3].cells.has_value()) << "screen rows keep their cells";
    EXPECT_EQ(snapshot->rows[4].columns, (SelectionService::ColumnRange{0, 2}));
    EXPECT_EQ(snapshot->rows[1].line, s.b().lines()[1]);

    // A selection reaching past the buffer has nothing to compare.
    s.selection.setStart({0, -1});
    EXPECT_FALSE(s.selection.captureSelectedContent().has_value());
}

// The cursor is still on the row it has just written, so the mark is sent while the selected line
// is the current one. The sequence prints nothing and leaves the cells as they were.
TEST(SelectionUpkeep, MarkChangesAloneKeepTheSelection) {
    Selecting s(20, 5);
    s.feed("prompt");
    s.selection.setSelection({0, 0}, {6, 0});
    s.feedKeepingSelection("\x1b]133;A\x07");
    EXPECT_TRUE(s.selection.active()) << "a semantic mark changes no selected cell";
}

TEST(SelectionUpkeep, AFullRingMovesTheSelectionWithItsText) {
    // Five screen rows and three of scrollback: the ring is full after eight lines.
    Selecting s(10, 5, 3);
    for (int i = 0; i < 7; ++i)
        s.feed("row" + std::to_string(i) + "\r\n");
    // Sent without a line break, so the ring holds exactly its eight lines and the next line feed
    // is the first to push one out.
    s.feed("row7");
    ASSERT_EQ(s.b().lines().count(), s.b().lines().maxLength());
    s.selection.setSelection({0, 5}, {4, 5});
    ASSERT_EQ(s.b().lines()[5]->translateToString(true), "row5");
    s.feedKeepingSelection("\r\nrow8");
    EXPECT_TRUE(s.selection.active());
    EXPECT_EQ(s.selection.start(), (Position{0, 4}));
    EXPECT_EQ(s.b().lines()[4]->translateToString(true), "row5");
    // Every line added to the full ring moves the text up one row: row 5 went to 4 with the first,
    // and these four bring it to 0. One more would put it at row -1, so the selection is dropped
    // instead.
    for (int i = 0; i < 4; ++i)
        s.feedKeepingSelection("\r\nmore");
    EXPECT_EQ(s.selection.start(), (Position{0, 0}));
    EXPECT_TRUE(s.selection.active());
    s.feedKeepingSelection("\r\nlast");
    EXPECT_FALSE(s.selection.active()) << "its top row would leave the ring";
}

// "row0", "row1", ... on rows of their own, the cursor left after the last.
std::string numberedRows(int count) {
    // No line break follows the last row, so the text takes exactly `count` lines: ten rows on a
    // three-row screen leave seven in the history.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? "\r\nrow" : "row") + std::to_string(i);
    return text;
}

TEST(SelectionUpkeep, ClearingTheHistoryMovesAScreenSelectionAndDropsOneInTheHistory) {
    // Both ways must have the same effect on a selection. The direct call takes the terminal's
    // lock itself, while the escape sequence gets it through feed.
    struct Way {
        const char* name;
        std::function<void(Selecting&)> clear;
    };
    const Way ways[] = {
        {"the host clears it",
         [](Selecting& s) { s.t().terminalLock().withLock([&] { s.t().clearScrollback(); }); }},
        {"ED 3", [](Selecting& s) { s.feed("\x1b[3J"); }},
    };
    for (const Way& way : ways) {
        Selecting s(10, 3, 20);
        s.feed(numberedRows(10));
        // Rows 0 to 6 are the history, so clearing it moves everything on the screen up by seven:
        // row 8 becomes row 1, for the ends and the row anchor alike.
        ASSERT_EQ(s.b().yBase(), 7) << way.name;
        // On the screen: row 8 of the buffer holds "row8".
        s.selection.setSelection({0, 8}, {4, 8});
        s.selection.setRowSelectionAnchor(8);
        ASSERT_EQ(s.selection.getSelectedText(), "row8") << way.name;
        way.clear(s);
        ASSERT_EQ(s.b().yBase(), 0) << way.name;
        EXPECT_TRUE(s.selection.active()) << way.name;
        EXPECT_EQ(s.selection.start(), (Position{0, 1})) << way.name;
        EXPECT_EQ(s.selection.rowSelectionAnchor(), 1) << way.name;
        EXPECT_EQ(s.selection.getSelectedText(), "row8") << way.name;

        // From the history down onto the screen: its first rows are gone, so the selection goes.
        for (int i = 0; i < 5; ++i)
            s.feed("\r\nmore" + std::to_string(i));
        // Five more lines after the three left on the screen make eight, with rows 0 to 4 in the
        // history. The selection starts on row 1, which the clear removes, and ends on row 5, the
        // first row of the screen, which survives.
        s.selection.setSelection({0, 1}, {5, 5});
        way.clear(s);
        EXPECT_FALSE(s.selection.active()) << way.name;
        EXPECT_EQ(s.t().activeSelectionCount(), 0) << way.name;
    }
}

TEST(SelectionUpkeep, AShorterScrollbackMovesAScreenSelectionWithItsText) {
    Selecting s(10, 3, 20);
    s.feed(numberedRows(10));
    s.selection.setSelection({0, 8}, {4, 8});
    // Ten lines are cut to 3 + 2 = 5, so the first five go and row 8 becomes row 3. The later cut
    // to 3 removes two more, "row5" and "row6", and the second selection starts on the latter.
    s.t().terminalLock().withLock([&] { s.t().changeScrollback(2); });
    ASSERT_EQ(s.b().lines().count(), 5);
    EXPECT_EQ(s.selection.start(), (Position{0, 3}));
    EXPECT_EQ(s.selection.getSelectedText(), "row8");
    // From row6 in the history to row8: row6 goes with the next cut.
    s.selection.setSelection({0, 1}, {4, 3});
    s.t().terminalLock().withLock([&] { s.t().changeScrollback(0); });
    ASSERT_EQ(s.b().lines().count(), 3);
    EXPECT_FALSE(s.selection.active());
}

// Clearing removes seven lines from the normal buffer only. Moving the selection by those seven
// rows would take it from row 1 to row -6 and drop it, although the text under it on the alternate
// screen has not moved.
TEST(SelectionUpkeep, AHostsClearOfTheHistoryLeavesASelectionOnTheAlternateScreen) {
    Selecting s(10, 3, 20);
    s.feed(numberedRows(9) + "\r\n\x1b[?1049h\x1b[2;1Halt");
    s.selection.setSelection({0, 1}, {3, 1});
    s.t().terminalLock().withLock([&] { s.t().clearScrollback(); });
    EXPECT_EQ(s.t().normalBuffer().yBase(), 0);
    EXPECT_TRUE(s.selection.active());
    EXPECT_EQ(s.selection.start(), (Position{0, 1}));
    EXPECT_EQ(s.selection.getSelectedText(), "alt");
}

TEST(SelectionUpkeep, ScrollsMoveAnchorsWithTheText) {
    Selecting s(10, 6);
    // The scroll region is rows 1 to 5 counted from 0, so row 0 lies outside it. The word anchor
    // gets one end on row 3 and the other on row 0 to show that each end is moved, or left alone,
    // by itself.
    s.feed("\x1b[2;6r");
    s.selection.select(3);
    s.selection.setWordSelectionAnchor(SelectionService::WordAnchor{{1, 3}, {4, 0}});
    // Noted after the selection is made, as select sends a notice too and only those caused by the
    // scroll should count.
    const int before = s.host->changes;
    s.feed("\x1b[1S");
    EXPECT_TRUE(s.selection.active());
    EXPECT_EQ(s.selection.rowSelectionAnchor(), 2);
    ASSERT_TRUE(s.selection.wordSelectionAnchor().has_value());
    EXPECT_EQ(s.selection.wordSelectionAnchor()->start, (Position{1, 2})) << "inside the region it moves";
    EXPECT_EQ(s.selection.wordSelectionAnchor()->end, (Position{4, 0})) << "outside it stays";
    EXPECT_EQ(s.host->changes, before + 1);
    EXPECT_EQ(s.t().activeSelectionCount(), 1);

    // A scroll of rows it does not touch says nothing.
    s.feed("\x1b[5;6r\x1b[1S");
    EXPECT_EQ(s.host->changes, before + 1);
    EXPECT_EQ(s.selection.start(), (Position{0, 2}));
}

} // namespace
} // namespace pallux
