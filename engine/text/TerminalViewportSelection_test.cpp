/*
 * Runs the host calls against a 10 by 4 terminal filled with numbered lines, so the text read back
 * tells which buffer row was hit. The tests mostly select through updateSelection, then compare
 * selectionState and selectionText after a refused call, a scroll, a clear or more output.
 */
#include "engine/text/TerminalViewportSelection.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/text/SelectionService.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;
using test_support::bytesOf;

// A 10x4 terminal with `history` lines pushed into its scrollback, the viewport at the bottom.
struct SelectionViewport : TerminalFixture {
    // The base class is built first, so the terminal exists when the service is bound to it.
    SelectionService selection{terminal, false};

    explicit SelectionViewport(int history = 0) : TerminalFixture(optionsOfSize(10, 4, 100)) {
        // With a history of 2 this writes line0 to line4, and line5 follows below: six rows on a
        // screen of four, so two end up in the scrollback.
        for (int i = 0; i < history + 3; ++i)
            feed("line" + std::to_string(i) + "\r\n");
        // Has no line break, which would push one more row into the scrollback.
        feed("line" + std::to_string(history + 3));
    }
};

// ---- Selection driven by the host

TEST(TerminalViewportSelection, UpdateSelectionRefusesWhatItCannotDo) {
    struct Case {
        std::string name;
        bool foreign;
        uint32_t action;
        int64_t column;
        int64_t row;
        uint32_t mode;
    };
    // Each case spoils one argument and leaves the others valid. The upper limits are tested at
    // the first value outside: action 4, mode 4, column 10 of 10 and row 4 of 4.
    const Case cases[] = {
        {"a selection of another terminal", true, 3, 0, 0, 0},
        {"an unknown action", false, 4, 1, 1, 0},
        {"an unknown mode", false, 0, 1, 1, 4},
        {"a drag at the column count", false, 1, 10, 1, 0},
        {"a press left of the screen", false, 0, -1, 1, 0},
        {"a press below the screen", false, 0, 1, 4, 0},
        {"a press above the screen", false, 0, 1, -1, 0},
    };
    for (const auto& c : cases) {
        SelectionViewport v(2);
        TerminalFixture other;
        SelectionService foreign(other.terminal, false);
        // A real selection is made first, so that a refused call which still altered or cleared it
        // would show in the comparison.
        updateSelection(v.t(), v.selection, 0, 2, 1, 0);
        updateSelection(v.t(), v.selection, 1, 5, 2, 0);
        const TerminalSelectionState before = selectionState(v.t(), v.selection);
        SelectionService& target = c.foreign ? foreign : v.selection;
        EXPECT_FALSE(updateSelection(v.t(), target, c.action, c.column, c.row, c.mode)) << c.name;
        EXPECT_EQ(selectionState(v.t(), v.selection), before) << c.name;
        EXPECT_FALSE(foreign.active()) << c.name;
    }
}

TEST(TerminalViewportSelection, PressAndDragWorkInViewportRows) {
    SelectionViewport v(6);
    // Puts buffer row 2 at the top, so the press in viewport row 1 lands on buffer row 3, which
    // holds line3, and the drag in row 2 on line4.
    v.t().scrollViewport(2, true);
    ASSERT_TRUE(updateSelection(v.t(), v.selection, 0, 2, 1, 0));
    ASSERT_TRUE(updateSelection(v.t(), v.selection, 1, 3, 2, 0));
    const TerminalSelectionState state = selectionState(v.t(), v.selection);
    EXPECT_TRUE(state.active);
    EXPECT_EQ(state.start, (Position{2, 3})) << "buffer rows: viewport row plus the top";
    // The cell under the drag is included: column 3 gives the exclusive end 4.
    EXPECT_EQ(state.end, (Position{4, 4}));
    // A row that the selection runs past is marked to the full width of 10, though its text ends
    // sooner and reads back as "ne3".
    const std::vector<TerminalSelectionSpan> spans{{1, 2, 10}, {2, 0, 4}};
    EXPECT_EQ(state.spans, spans);
    EXPECT_EQ(state.viewport, (TerminalViewportState{2, 6, false}));
    EXPECT_EQ(selectionText(v.t(), v.selection), "ne3\nline");

    // Scrolled further, the spans follow the rows they are on.
    v.t().scrollViewport(3, true);
    // The top is now 3, so buffer rows 3 and 4 show as viewport rows 0 and 1.
    const std::vector<TerminalSelectionSpan> shifted{{0, 2, 10}, {1, 0, 4}};
    EXPECT_EQ(selectionState(v.t(), v.selection).spans, shifted);
}

TEST(TerminalViewportSelection, SelectAllAndClear) {
    SelectionViewport v(2);
    EXPECT_TRUE(updateSelection(v.t(), v.selection, 2, 0, 0, 0)) << "clearing nothing still succeeds";
    EXPECT_TRUE(updateSelection(v.t(), v.selection, 3, 0, 0, 0));
    TerminalSelectionState state = selectionState(v.t(), v.selection);
    EXPECT_TRUE(state.active);
    EXPECT_EQ(state.end, (Position{9, 5}));
    // Six rows are selected, but spans are made only for the four in the viewport; the text below
    // holds all six.
    ASSERT_EQ(state.spans.size(), 4u);
    EXPECT_EQ(state.spans.back(), (TerminalSelectionSpan{3, 0, 10})) << "the end column is exclusive";
    EXPECT_EQ(selectionText(v.t(), v.selection), "line0\nline1\nline2\nline3\nline4\nline5");

    EXPECT_TRUE(updateSelection(v.t(), v.selection, 2, 0, 0, 0));
    state = selectionState(v.t(), v.selection);
    EXPECT_FALSE(state.active);
    EXPECT_TRUE(state.spans.empty());
    EXPECT_EQ(state.end, (Position{9, 5})) << "the ends are still reported";
    EXPECT_EQ(selectionText(v.t(), v.selection), "");
}

TEST(TerminalViewportSelection, AnEmptyActiveSelectionIsNotActiveForTheHost) {
    SelectionViewport v;
    // This goes straight to the service, so the test takes the lock itself and lets go of it
    // before selectionState takes it again.
    v.t().terminalLock().withLock([&] { v.selection.setSoftStart(Position{3, 1}); });
    const TerminalSelectionState state = selectionState(v.t(), v.selection);
    EXPECT_FALSE(state.active);
    EXPECT_TRUE(state.spans.empty());
    EXPECT_EQ(state.start, (Position{3, 1}));
}

TEST(TerminalViewportSelection, FeedKeepsTheSelectionOnlyWhileItsTextStays) {
    struct Case {
        std::string name;
        std::string output;
        bool keeps;
    };
    // The sequences count screen rows from 1. With a history of 4 the screen shows line4 to line7,
    // so row 2 is line5, where "ine" gets selected. Deleting two rows there brings line7 up, whose
    // same columns also read "ine", yet the selection is expected to go.
    const Case cases[] = {
        {"output elsewhere", "\x1b[4;1Hzzz", true},
        {"the same text again", "\x1b[2;1Hline5", true},
        {"the selected text rewritten", "\x1b[2;2HXY", false},
        {"the selected rows deleted", "\x1b[2;1H\x1b[2M", false},
    };
    for (const auto& c : cases) {
        SelectionViewport v(4);
        ASSERT_TRUE(updateSelection(v.t(), v.selection, 0, 1, 1, 0));
        // Columns 1 to 3 of viewport row 1, with the drag's cell included.
        ASSERT_TRUE(updateSelection(v.t(), v.selection, 1, 3, 1, 0));
        ASSERT_EQ(selectionText(v.t(), v.selection), "ine");
        feedPreservingSelection(v.t(), bytesOf(c.output), v.selection);
        EXPECT_EQ(v.selection.active(), c.keeps) << c.name;
        EXPECT_EQ(selectionText(v.t(), v.selection).empty(), !c.keeps) << c.name;
    }
}

} // namespace
} // namespace pallux
