/*
 * Checks how line feeds, scroll regions, index controls and scroll commands move rows through the
 * screen and its scrollback. The tests feed raw escape sequences to a small terminal and then read
 * back rows and buffer positions. Coordinates given to moveTo and the assertions count from 0,
 * column first, while the margins in the sequences count from 1. The fixture's row() is relative
 * to yDisp, and ringLine(0) is the oldest line kept. State carries over between the feeds of one
 * test, so their order matters.
 */
#include <gtest/gtest.h>

#include "engine/text/SelectionService.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::FakeImage;
using test_support::labelRows;
using test_support::TerminalFixture;

TEST(TerminalScrolling, LineFeedsFillTheScrollbackThenRecycleIt) {
    TerminalFixture f(optionsOfSize(10, 3, 2));
    f.feed("a\r\nb\r\nc");
    EXPECT_EQ(f.b().yBase(), 0);
    f.feed("\r\nd");
    EXPECT_EQ(f.b().yBase(), 1);
    EXPECT_EQ(f.b().yDisp(), 1);
    f.feed("\r\ne");
    EXPECT_EQ(f.b().yBase(), 2);
    // Three screen rows plus two of scrollback make five lines, so the next line feed has to drop
    // one.
    EXPECT_EQ(f.b().lines().count(), 5);
    // The ring is full: yBase stays, linesTop counts the lines dropped from the top.
    f.feed("\r\nf\r\ng");
    EXPECT_EQ(f.b().yBase(), 2);
    EXPECT_EQ(f.b().linesTop(), 2);
    EXPECT_EQ(f.ringLine(0), "c");
    EXPECT_EQ(f.row(0), "e");
    EXPECT_EQ(f.row(2), "g");
}

TEST(TerminalScrolling, ScrolledBackViewKeepsItsLinesWhileTheRingRecycles) {
    TerminalFixture f(optionsOfSize(10, 3, 2));
    f.feed("a\r\nb\r\nc\r\nd\r\ne");
    f.b().setYDisp(1);
    f.t().setUserScrolling(true);
    EXPECT_EQ(f.row(0), "b");
    f.feed("\r\nf");
    // Dropping "a" shifts the remaining lines down one index, so yDisp goes from 1 to 0 to keep
    // "b" on top.
    EXPECT_EQ(f.b().yDisp(), 0);
    EXPECT_EQ(f.row(0), "b");
    f.feed("\r\ng");
    // "b" itself has now been dropped; yDisp stops at 0 instead of going negative.
    EXPECT_EQ(f.b().yDisp(), 0);
}

TEST(TerminalScrolling, RegionsScrollInPlace) {
    // A region below the top rotates only its rows; the scrollback does not grow.
    TerminalFixture f(optionsOfSize(10, 25));
    labelRows(f);
    f.feed("\x1b[6;11r");
    // The margins 6;11 are rows 5 to 10 here, and a line feed scrolls the region only from its
    // bottom row.
    f.moveTo(0, 10);
    f.feed("\n");
    EXPECT_EQ(f.b().yBase(), 0);
    EXPECT_EQ(f.row(4), "r4");
    EXPECT_EQ(f.row(5), "r6");
    EXPECT_EQ(f.row(9), "r10");
    EXPECT_EQ(f.row(10), "");
    EXPECT_EQ(f.row(11), "r11");

    // A region from the top sends its top row into the scrollback; the rows below stay.
    TerminalFixture g(optionsOfSize(10, 25));
    labelRows(g);
    g.feed("\x1b[1;11r");
    g.moveTo(0, 10);
    g.feed("\n");
    EXPECT_EQ(g.b().yBase(), 1);
    EXPECT_EQ(g.ringLine(0), "r0");
    EXPECT_EQ(g.row(0), "r1");
    EXPECT_EQ(g.row(10), "");
    // yBase grew by one, so r11 must move one index down in the buffer to stay on the same screen
    // row.
    EXPECT_EQ(g.row(11), "r11");
    EXPECT_EQ(g.row(24), "r24");
}

TEST(TerminalScrolling, AutoWrapAtTheBottomContinuesTheLine) {
    TerminalFixture f(optionsOfSize(4, 3));
    f.b().lines()[2]->setBidiState(BidiPresentationState{BidiSupportMode::explicit_, false,
                                                         BidiDirection::rightToLeft, false});
    f.moveTo(0, 2);
    // "abcd" fills the bottom row, and "e" forces a scroll before it can be written on the new
    // one.
    f.feed("abcdef");
    EXPECT_EQ(f.row(1), "abcd");
    EXPECT_EQ(f.row(2), "ef");
    const auto& bottom = f.b().lines()[f.b().yBase() + 2];
    EXPECT_TRUE(bottom->isWrapped());
    // The row made by the wrap takes over the direction of the row it continues.
    EXPECT_EQ(bottom->bidiState().fallbackDirection, BidiDirection::rightToLeft);
    f.feed("\r\n");
    EXPECT_FALSE(f.b().lines()[f.b().yBase() + 2]->isWrapped());
}

TEST(TerminalScrolling, IndexAndReverseIndex) {
    TerminalFixture f(optionsOfSize(10, 6));
    labelRows(f);
    // IND at the bottom with the cursor outside the left and right margins does nothing.
    f.feed("\x1b[?69h\x1b[2;4s");
    f.moveTo(6, 5);
    // The literal is split because D is a hex digit and would otherwise be read as part of the
    // \x1b escape.
    f.feed("\x1b" "D");
    EXPECT_EQ(f.row(0), "r0");
    // Inside them only the margin columns scroll.
    f.moveTo(2, 5);
    f.feed("\x1b" "D");
    // Margins 2;4 cover columns 1 to 3, so the "r" in column 0 stays while the digit moves up.
    EXPECT_EQ(f.row(0), "r1");
    EXPECT_EQ(f.row(5), "r");
    f.feed("\x1b[?69l");

    TerminalFixture g(optionsOfSize(10, 6));
    labelRows(g);
    g.feed("\x1b[2;5r");
    g.moveTo(0, 3);
    // Row 3 is below the region's top row 1, so the cursor only moves up.
    g.feed("\x1bM");
    EXPECT_EQ(g.cursor(), (Position{0, 2}));
    EXPECT_EQ(g.row(1), "r1");
    g.moveTo(0, 1);
    g.feed("\x1bM");
    EXPECT_EQ(g.row(1), "");
    EXPECT_EQ(g.row(2), "r1");
    // r4 was pushed out at the region's bottom, and r5 below it did not move.
    EXPECT_EQ(g.row(4), "r3");
    EXPECT_EQ(g.row(5), "r5");
    EXPECT_EQ(g.b().yBase(), 0);
    // At row 0, outside the region, nothing happens.
    g.moveTo(0, 0);
    g.feed("\x1bM");
    EXPECT_EQ(g.row(0), "r0");
    EXPECT_EQ(g.cursor(), (Position{0, 0}));
}

TEST(TerminalScrolling, ScrollUpAndDownNeverFeedTheScrollback) {
    TerminalFixture f(optionsOfSize(10, 5));
    labelRows(f);
    f.feed("\x1b[3S");
    EXPECT_EQ(f.b().yBase(), 0);
    EXPECT_EQ(f.row(0), "r3");
    EXPECT_EQ(f.row(2), "");
    // With a private marker it is not SU: nothing moves.
    f.feed("\x1b[?1S");
    EXPECT_EQ(f.row(0), "r3");

    TerminalFixture g(optionsOfSize(10, 5));
    labelRows(g);
    for (int r : {1, 2, 4})
        g.b().lines()[r]->setIsWrapped(true);
    g.feed("\x1b[2;4r\x1b[T");
    EXPECT_EQ(g.row(1), "");
    EXPECT_EQ(g.row(2), "r1");
    EXPECT_EQ(g.row(4), "r4");
    EXPECT_FALSE(g.b().lines()[1]->isWrapped());
    EXPECT_FALSE(g.b().lines()[2]->isWrapped());
    // r4 did not move, but the row it continued did, so its wrap flag must go too.
    EXPECT_FALSE(g.b().lines()[4]->isWrapped());
}

TEST(TerminalScrolling, OneScrollNoticePerFeed) {
    auto host = std::make_shared<test_support::SendRecorder>();
    int notices = 0;
    auto t = std::make_shared<ViewTerminal>(host, optionsOfSize(10, 5), [&] { ++notices; }, nullptr);
    std::string lines;
    for (int i = 0; i < 100; ++i)
        lines += "x\r\n";
    // The first 4 line feeds only move the cursor down; the other 96 scroll, all within one feed.
    t->terminalLock().withLock([&] { t->feed(std::string_view(lines)); });
    EXPECT_EQ(notices, 1);
}

TEST(TerminalScrolling, SelectionsMoveWithScrolledText) {
    TerminalFixture f(optionsOfSize(10, 6));
    labelRows(f);
    SelectionService inside(f.terminal, false);
    inside.setStart({0, 3});
    inside.setEnd({2, 4});
    inside.setActive(true);
    SelectionService straddling(f.terminal, false);
    straddling.setStart({0, 0});
    straddling.setEnd({2, 2});
    straddling.setActive(true);
    // The region is rows 1 to 5: rows 3 to 4 lie inside it, while rows 0 to 2 cross its top edge.
    f.feed("\x1b[2;6r\x1b[1S");
    EXPECT_TRUE(inside.active());
    EXPECT_EQ(inside.start(), (Position{0, 2}));
    EXPECT_EQ(inside.end(), (Position{2, 3}));
    EXPECT_FALSE(straddling.active());
    // Moving out of the block drops it.
    f.feed("\x1b[3S");
    EXPECT_FALSE(inside.active());
}

} // namespace
} // namespace pallux
