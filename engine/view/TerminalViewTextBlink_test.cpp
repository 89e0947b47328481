#include "engine/view/TerminalViewTextBlink.h"

#include <gtest/gtest.h>

#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

// A view's side of the blink without a widget: whether it shows, the last frame's rows, and the
// redraws asked for.
class FakeBlinkHost : public TerminalViewTextBlink::Host {
public:
    ::pallux::test_support::TerminalFixture fixture{::pallux::test_support::optionsOfSize(20, 3)};
    bool shown = true;
    std::vector<int64_t> frameRows;
    int redraws = 0;

    Terminal* terminal() override { return &fixture.t(); }
    bool showsFrames() override { return shown; }
    std::vector<int64_t> lastFrameBlinkRows() override { return frameRows; }
    void requestRedraw() override { ++redraws; }

    std::optional<std::pair<int64_t, int64_t>> invariantRange() {
        return fixture.t().terminalLock().withLock([&] { return fixture.t().getScrollInvariantUpdateRange(); });
    }
    void clearRanges() {
        fixture.t().terminalLock().withLock([&] { fixture.t().clearUpdateRange(); });
    }
};

struct BlinkFixture {
    FakeBlinkHost host;
    TerminalViewTextBlink blink{host};
};

TEST(TerminalViewTextBlink, RunsWhileBlinkingTextShowsAndEachTickFlipsAndRedrawsItsRows) {
    BlinkFixture f;
    f.host.fixture.feed("plain\r\n\x1b[5mX\x1b[m");
    // No frame yet: the rows are read from the screen.
    f.blink.updateLifecycle(std::nullopt);
    ASSERT_NE(f.blink.timer(), nullptr);
    EXPECT_EQ(f.blink.timer()->interval(), 700);
    EXPECT_TRUE(f.blink.timer()->isActive());
    EXPECT_TRUE(f.blink.visible());

    f.host.frameRows = {1};
    f.host.clearRanges();
    f.blink.tick();
    EXPECT_FALSE(f.blink.visible());
    EXPECT_EQ(f.host.redraws, 1);
    EXPECT_EQ(f.host.invariantRange(), (std::optional<std::pair<int64_t, int64_t>>{{1, 1}}));
    f.blink.tick();
    EXPECT_TRUE(f.blink.visible());
    EXPECT_EQ(f.host.redraws, 2);
    // A frame that still shows blinking rows keeps the running timer.
    QTimer* running = f.blink.timer();
    f.blink.updateLifecycle(std::vector<int64_t>{1});
    EXPECT_EQ(f.blink.timer(), running);
}

// Whatever stops the blink leaves the text shown: a stop outside a frame redraws the rows at once,
// one after a frame leaves them to the frame that just drew them.
TEST(TerminalViewTextBlink, StoppingShowsTheTextAndRedrawsOnlyOutsideAFrame) {
    BlinkFixture f;
    f.host.fixture.feed("\x1b[5mX\x1b[m");
    f.blink.applicationActivityChanged(true);
    ASSERT_NE(f.blink.timer(), nullptr);

    // The application resigns in the hidden phase.
    f.blink.tick();
    const int redraws = f.host.redraws;
    f.host.clearRanges();
    f.blink.applicationActivityChanged(false);
    EXPECT_EQ(f.blink.timer(), nullptr);
    EXPECT_TRUE(f.blink.visible());
    EXPECT_EQ(f.host.redraws, redraws + 1);
    EXPECT_EQ(f.host.invariantRange(), (std::optional<std::pair<int64_t, int64_t>>{{0, 0}}));
    // Inactive, blinking text does not start the timer.
    f.blink.updateLifecycle(std::vector<int64_t>{0});
    EXPECT_EQ(f.blink.timer(), nullptr);

    // A hidden view stops it too; the frame that no longer shows the rows asks for no redraw.
    f.blink.applicationActivityChanged(true);
    ASSERT_NE(f.blink.timer(), nullptr);
    f.blink.tick();
    f.host.shown = false;
    const int before = f.host.redraws;
    f.blink.updateLifecycle(std::vector<int64_t>{0});
    EXPECT_EQ(f.blink.timer(), nullptr);
    EXPECT_TRUE(f.blink.visible());
    EXPECT_EQ(f.host.redraws, before);

    // Shown again with no blinking rows: nothing runs.
    f.host.shown = true;
    f.blink.updateLifecycle(std::vector<int64_t>{});
    EXPECT_EQ(f.blink.timer(), nullptr);
    f.blink.updateLifecycle(std::vector<int64_t>{0});
    ASSERT_NE(f.blink.timer(), nullptr);
    f.blink.tick();
    f.blink.stop();
    EXPECT_EQ(f.blink.timer(), nullptr);
    EXPECT_TRUE(f.blink.visible());
}

} // namespace
} // namespace pallux
