#include <gtest/gtest.h>

#include <string>

#include <QTimer>

#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using test_support::printfOutput;
using test_support::runUntil;
using test_support::testFont;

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

// The rows that blinked in the last frame are marked for the next one even when output has since
// scrolled them off the screen, so that frame repaints them wherever the view shows them.
TEST(TerminalViewBlink, BlinkingRowsAreMarkedAlsoAfterTheyScrolledOffTheScreen) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = 20;
    options.rows = 3;
    TerminalView view(nullptr, testFont(), options);
    view.feed(std::string_view("\x1b[5mX\x1b[m\r\n1\r\n2\r\n3\r\n4"));
    Terminal& terminal = *view.terminal();
    const int64_t top = terminal.terminalLock().withLock([&] {
        terminal.clearUpdateRange();
        return terminal.buffer().yDisp();
    });
    ASSERT_EQ(top, 2);

    // Row 0 has left the screen; row 3 is its second row.
    TerminalView::markBlinkRows(terminal, {0, 3});
    terminal.terminalLock().withLock([&] {
        EXPECT_EQ(terminal.getScrollInvariantUpdateRange(), (std::optional<std::pair<int64_t, int64_t>>{{0, 3}}));
        EXPECT_EQ(terminal.getUpdateRange(), (std::optional<std::pair<int64_t, int64_t>>{{1, 1}}));
    });
}

} // namespace
} // namespace pallux
