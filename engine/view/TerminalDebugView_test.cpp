/*
 * Drives a small terminal view through wrapping, a repeated refresh and scrolling, and checks the
 * status text and row strings the debug view takes from it. The steps build on each other, so each
 * expectation depends on what was fed and refreshed before it.
 */
#include "engine/view/TerminalDebugView.h"

#include <gtest/gtest.h>

#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using test_support::testFont;

TEST(TerminalDebugView, ShowsTheIndicesAndEachRingSlotBesideItsLogicalLine) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = 5;
    options.rows = 2;
    options.scrollback = 2;
    TerminalView view(nullptr, testFont(), options);
    TerminalDebugView debug(QRect(0, 0, 300, 200), view);
    EXPECT_EQ(view.debug(), &debug);
    EXPECT_EQ(debug.statusLine()->text(), "WAITING");

    view.feed(std::string_view("abcdefg"));
    debug.update();
    ASSERT_TRUE(debug.latestSnapshot());
    const auto& first = *debug.latestSnapshot();
    EXPECT_EQ(first.status, "x: 2 y: 1 yDisp: 0 yBase: 0 clc: 4 startIndex: 0");
    EXPECT_EQ(debug.statusLine()->text(), QString::fromStdString(first.status));
    ASSERT_EQ(first.rows.size(), 4u);
    EXPECT_EQ(first.rows[0].logicalText, "abcde");
    EXPECT_EQ(first.rows[1].logicalText, "fg   ");
    EXPECT_EQ(TerminalDebugView::logicalLine(first.rows[0]), "[000]DBabcde");
    EXPECT_EQ(TerminalDebugView::physicalLine(first.rows[1]), "[001:001]  fg   ");
    // A slot past the lines holds none until the snapshot's own logical read fills it.
    EXPECT_EQ(first.rows[3].physicalText, "<empty>");
    debug.update();
    EXPECT_EQ(debug.latestSnapshot()->rows[3].physicalText, "     ");

    view.feed(std::string_view("\r\n\r\n\r\n"));
    debug.update();
    const auto& scrolled = *debug.latestSnapshot();
    EXPECT_EQ(scrolled.status, "x: 0 y: 1 yDisp: 2 yBase: 2 clc: 4 startIndex: 1");
    EXPECT_EQ(TerminalDebugView::logicalLine(scrolled.rows[2]), "[002]DB     ");
    EXPECT_EQ(scrolled.rows[0].cyclicIndex, 1);
}

} // namespace
} // namespace pallux
