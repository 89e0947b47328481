/*
 * Checks where the viewport stands, how scrolling is clamped and when it asks for a redraw. The
 * fixture fills a terminal of four rows so that a chosen number of lines lies above the screen,
 * which makes that number the largest top row. The tests then place the viewport directly and
 * scroll it through the terminal. They read back the top row, the user scrolling flag and the
 * refresh range.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/emulation/TerminalViewportState.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;

// A 10x4 terminal with `history` lines pushed into its scrollback, the viewport at the bottom.
struct Viewport : TerminalFixture {
    // Writes history + 4 lines. With a history of 6 these are "line0" to "line9", and the bottom
    // screen starts at "line6".
    explicit Viewport(int history = 0) : TerminalFixture(optionsOfSize(10, 4, 100)) {
        for (int i = 0; i < history + 3; ++i)
            feed("line" + std::to_string(i) + "\r\n");
        // No line break follows, since one more would scroll a further line off the screen.
        feed("line" + std::to_string(history + 3));
    }
};

// ---- Viewport

TEST(TerminalViewport, StateReportsTopMaximumAndScreen) {
    Viewport v(6);
    EXPECT_EQ(v.t().viewportState(), (TerminalViewportState{6, 6, false}));
    // The alternate screen has no scrollback, so both its top row and its maximum are 0.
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
        // Starts the flag at the opposite of the expected value, so a scroll that never writes it
        // fails.
        v.t().setUserScrolling(!c.userScrolling);
        v.t().scrollViewport(c.value, c.absolute);
        EXPECT_EQ(v.t().viewportState().topRow, c.top) << c.name;
        EXPECT_EQ(v.t().userScrolling(), c.userScrolling) << c.name;
    }
}

TEST(TerminalViewport, OnlyAMoveRedrawsTheScreen) {
    Viewport v(6);
    v.b().setYDisp(3);
    // Feeding the lines marked rows for redraw; clearing them leaves only what the scrolls add.
    v.t().clearUpdateRange();
    v.t().setUserScrolling(false);
    v.t().scrollViewport(3, true);
    EXPECT_TRUE(v.t().userScrolling()) << "set even when the top stays";
    // A start beyond the end is how an empty refresh range reads.
    EXPECT_GT(v.t().refreshStart(), v.t().refreshEnd()) << "nothing to redraw";

    // One step up from row 3 puts "line2" on top, and the range then spans all four rows, 0 to 3.
    v.t().scrollViewport(-1, false);
    EXPECT_EQ(v.t().refreshStart(), 0);
    EXPECT_EQ(v.t().refreshEnd(), 3);
    EXPECT_EQ(v.row(0), "line2") << "the viewport shows the rows above";
}

} // namespace
} // namespace pallux
