#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/emulation/TerminalViewportState.h"
#include "engine/text/SelectionService.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using testing::optionsOfSize;
using testing::TerminalFixture;

std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A 10x4 terminal with `history` lines pushed into its scrollback, the viewport at the bottom.
struct Viewport : TerminalFixture {
    SelectionService selection{terminal, false};

    explicit Viewport(int history = 0) : TerminalFixture(optionsOfSize(10, 4, 100)) {
        for (int i = 0; i < history + 3; ++i)
            feed("line" + std::to_string(i) + "\r\n");
        feed("line" + std::to_string(history + 3));
    }
};

// ---- Viewport

TEST(TerminalViewport, StateReportsTopMaximumAndScreen) {
    Viewport v(6);
    EXPECT_EQ(v.t().viewportState(), (TerminalViewportState{6, 6, false}));
    v.feed("\x1b[?1049h");
    EXPECT_EQ(v.t().viewportState(), (TerminalViewportState{0, 0, true}));
}

TEST(TerminalViewport, ScrollsClampToTheScrollback) {
    struct Case {
        std::string name;
        int history;
        int64_t startTop;
        int64_t value;
        bool absolute;
        int64_t top;
        bool userScrolling;
    };
    const Case cases[] = {
        {"no scrollback: a scroll up goes nowhere", 0, 0, -5, false, 0, false},
        {"up by three", 6, 6, -3, false, 3, true},
        {"down past the bottom stops at it", 6, 2, 50, false, 6, false},
        {"up past the top stops at it", 6, 4, -50, false, 0, true},
        {"the largest step down does not overflow", 6, 4, INT64_MAX, false, 6, false},
        {"the largest step up does not overflow", 6, 4, INT64_MIN, false, 0, true},
        {"to an absolute row", 6, 6, 2, true, 2, true},
        {"to a negative absolute row", 6, 6, -7, true, 0, true},
        {"to the bottom again", 6, 1, 6, true, 6, false},
    };
    for (const auto& c : cases) {
        Viewport v(c.history);
        v.b().setYDisp(c.startTop);
        v.t().setUserScrolling(!c.userScrolling);
        v.t().scrollViewport(c.value, c.absolute);
        EXPECT_EQ(v.t().viewportState().topRow, c.top) << c.name;
        EXPECT_EQ(v.t().userScrolling(), c.userScrolling) << c.name;
    }
}

TEST(TerminalViewport, OnlyAMoveRedrawsTheScreen) {
    Viewport v(6);
    v.b().setYDisp(3);
    v.t().clearUpdateRange();
    v.t().setUserScrolling(false);
    v.t().scrollViewport(3, true);
    EXPECT_TRUE(v.t().userScrolling()) << "set even when the top stays";
    EXPECT_GT(v.t().refreshStart(), v.t().refreshEnd()) << "nothing to redraw";

    v.t().scrollViewport(-1, false);
    EXPECT_EQ(v.t().refreshStart(), 0);
    EXPECT_EQ(v.t().refreshEnd(), 3);
    EXPECT_EQ(v.row(0), "line2") << "the viewport shows the rows above";
}

// ---- Selection driven by the host

TEST(TerminalViewport, UpdateSelectionRefusesWhatItCannotDo) {
    struct Case {
        std::string name;
        bool foreign;
        uint32_t action;
        int64_t column;
        int64_t row;
        uint32_t mode;
    };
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
        Viewport v(2);
        TerminalFixture other;
        SelectionService foreign(other.terminal, false);
        v.t().updateSelection(v.selection, 0, 2, 1, 0);
        v.t().updateSelection(v.selection, 1, 5, 2, 0);
        const TerminalSelectionState before = v.t().selectionState(v.selection);
        SelectionService& target = c.foreign ? foreign : v.selection;
        EXPECT_FALSE(v.t().updateSelection(target, c.action, c.column, c.row, c.mode)) << c.name;
        EXPECT_EQ(v.t().selectionState(v.selection), before) << c.name;
        EXPECT_FALSE(foreign.active()) << c.name;
    }
}

TEST(TerminalViewport, PressAndDragWorkInViewportRows) {
    Viewport v(6);
    v.t().scrollViewport(2, true);
    ASSERT_TRUE(v.t().updateSelection(v.selection, 0, 2, 1, 0));
    ASSERT_TRUE(v.t().updateSelection(v.selection, 1, 3, 2, 0));
    const TerminalSelectionState state = v.t().selectionState(v.selection);
    EXPECT_TRUE(state.active);
    EXPECT_EQ(state.start, (Position{2, 3})) << "buffer rows: viewport row plus the top";
    EXPECT_EQ(state.end, (Position{4, 4}));
    const std::vector<TerminalSelectionSpan> spans{{1, 2, 10}, {2, 0, 4}};
    EXPECT_EQ(state.spans, spans);
    EXPECT_EQ(state.viewport, (TerminalViewportState{2, 6, false}));
    EXPECT_EQ(v.t().selectionText(v.selection), "ne3\nline");

    // Scrolled further, the spans follow the rows they are on.
    v.t().scrollViewport(3, true);
    const std::vector<TerminalSelectionSpan> shifted{{0, 2, 10}, {1, 0, 4}};
    EXPECT_EQ(v.t().selectionState(v.selection).spans, shifted);
}

TEST(TerminalViewport, SelectAllAndClear) {
    Viewport v(2);
    EXPECT_TRUE(v.t().updateSelection(v.selection, 2, 0, 0, 0)) << "clearing nothing still succeeds";
    EXPECT_TRUE(v.t().updateSelection(v.selection, 3, 0, 0, 0));
    TerminalSelectionState state = v.t().selectionState(v.selection);
    EXPECT_TRUE(state.active);
    EXPECT_EQ(state.end, (Position{9, 5}));
    ASSERT_EQ(state.spans.size(), 4u);
    EXPECT_EQ(state.spans.back(), (TerminalSelectionSpan{3, 0, 10})) << "the end column is exclusive";
    EXPECT_EQ(v.t().selectionText(v.selection), "line0\nline1\nline2\nline3\nline4\nline5");

    EXPECT_TRUE(v.t().updateSelection(v.selection, 2, 0, 0, 0));
    state = v.t().selectionState(v.selection);
    EXPECT_FALSE(state.active);
    EXPECT_TRUE(state.spans.empty());
    EXPECT_EQ(state.end, (Position{9, 5})) << "the ends are still reported";
    EXPECT_EQ(v.t().selectionText(v.selection), "");
}

TEST(TerminalViewport, AnEmptyActiveSelectionIsNotActiveForTheHost) {
    Viewport v;
    v.t().terminalLock().withLock([&] { v.selection.setSoftStart(Position{3, 1}); });
    const TerminalSelectionState state = v.t().selectionState(v.selection);
    EXPECT_FALSE(state.active);
    EXPECT_TRUE(state.spans.empty());
    EXPECT_EQ(state.start, (Position{3, 1}));
}

TEST(TerminalViewport, FeedKeepsTheSelectionOnlyWhileItsTextStays) {
    struct Case {
        std::string name;
        std::string output;
        bool keeps;
    };
    const Case cases[] = {
        {"output elsewhere", "\x1b[4;1Hzzz", true},
        {"the same text again", "\x1b[2;1Hline5", true},
        {"the selected text rewritten", "\x1b[2;2HXY", false},
        {"the selected rows deleted", "\x1b[2;1H\x1b[2M", false},
    };
    for (const auto& c : cases) {
        Viewport v(4);
        ASSERT_TRUE(v.t().updateSelection(v.selection, 0, 1, 1, 0));
        ASSERT_TRUE(v.t().updateSelection(v.selection, 1, 3, 1, 0));
        ASSERT_EQ(v.t().selectionText(v.selection), "ine");
        v.t().feedPreservingSelection(bytesOf(c.output), v.selection);
        EXPECT_EQ(v.selection.active(), c.keeps) << c.name;
        EXPECT_EQ(v.t().selectionText(v.selection).empty(), !c.keeps) << c.name;
    }
}

} // namespace
} // namespace pallux
