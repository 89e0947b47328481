#include <gtest/gtest.h>

#include <string>

#include <QTimer>

#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using testing::printfOutput;
using testing::runUntil;
using testing::testFont;

// A shown view in an active application, as blinking needs; the blink timer's ticks are driven by
// the test.
struct BlinkView {
    BlinkView() : view(nullptr, testFont()) {
        view.resize(300, 200);
        view.show();
        view.applicationActivityChanged(true);
    }
    bool blinking() { return view.textBlinkTimer() != nullptr; }

    TerminalView view;
};

TEST(TerminalViewBlink, BlinkingTextFlipsEvery700MillisecondsWhileItIsShown) {
    BlinkView f;
    EXPECT_FALSE(f.blinking());
    f.view.feed(printfOutput("plain \\e[5mX\\e[m"));
    ASSERT_TRUE(runUntil([&] { return f.blinking(); }));
    EXPECT_EQ(f.view.textBlinkTimer()->interval(), 700);
    EXPECT_TRUE(f.view.textBlinkTimer()->isActive());
    EXPECT_EQ(f.view.visibleBlinkRows(), (std::vector<int64_t>{0}));

    f.view.textBlinkTick();
    EXPECT_FALSE(f.view.textBlinkVisible());
    EXPECT_FALSE(f.view.captureFrameViewState().textBlinkVisible);
    f.view.textBlinkTick();
    EXPECT_TRUE(f.view.textBlinkVisible());

    // Leaving the application stops the blink with the text shown; coming back starts it again.
    f.view.textBlinkTick();
    f.view.applicationActivityChanged(false);
    EXPECT_FALSE(f.blinking());
    EXPECT_TRUE(f.view.textBlinkVisible());
    f.view.applicationActivityChanged(true);
    EXPECT_TRUE(f.blinking());

    // So does switching the pane's tab away and back.
    f.view.textBlinkTick();
    f.view.hide();
    EXPECT_FALSE(f.blinking());
    EXPECT_TRUE(f.view.textBlinkVisible());
    f.view.show();
    EXPECT_TRUE(f.blinking());

    // Erasing the text stops the timer after the frame that no longer shows it.
    f.view.textBlinkTick();
    f.view.feed(std::string_view("\x1b[2J"));
    EXPECT_TRUE(runUntil([&] { return !f.blinking(); }));
    EXPECT_TRUE(f.view.textBlinkVisible());
}

TEST(TerminalViewBlink, OnlyDisplayedRowsWithBlinkingCellsCount) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = 20;
    options.rows = 3;
    TerminalView view(nullptr, testFont(), options);
    // A blinking blank with only a background never counts.
    view.feed(std::string_view("\x1b[5;41m\x1b[2X\x1b[m\r\n\x1b[5mb\x1b[m\r\nc"));
    EXPECT_EQ(view.visibleBlinkRows(), (std::vector<int64_t>{1}));
    view.feed(std::string_view("\r\n\r\n\r\n"));
    EXPECT_TRUE(view.visibleBlinkRows().empty()); // scrolled out of view
    view.terminal()->scrollViewport(1, true);
    EXPECT_EQ(view.visibleBlinkRows(), (std::vector<int64_t>{1}));
}

// A tick marks the rows that blinked in the last frame even when output has since scrolled them off
// the screen, so the frame that follows repaints them wherever the view shows them.
TEST(TerminalViewBlink, ATickMarksTheBlinkingRowsAlsoAfterTheyScrolledOffTheScreen) {
    BlinkView f;
    f.view.feed(printfOutput("\\e[5mX\\e[m"));
    ASSERT_TRUE(runUntil([&] { return f.blinking(); }));
    ViewTerminal& terminal = *f.view.terminal();
    std::string lines;
    for (int i = 0; i < 3 * terminal.rows(); ++i) lines += "\r\nline";
    f.view.feed(lines);
    const auto invariant = terminal.terminalLock().withLock([&] {
        EXPECT_GT(terminal.buffer().yDisp(), 0);
        terminal.clearUpdateRange();
        return terminal.getScrollInvariantUpdateRange();
    });
    EXPECT_FALSE(invariant.has_value());

    f.view.textBlinkTick();
    const auto marked = terminal.terminalLock().withLock([&] { return terminal.getScrollInvariantUpdateRange(); });
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(marked->first, 0);
    EXPECT_EQ(marked->second, 0);
}

} // namespace
} // namespace pallux
