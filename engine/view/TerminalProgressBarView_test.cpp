/*
 * Checks the progress bar through a whole TerminalView: each report is fed as terminal output, and
 * the tests then read the bar's state, geometry, colour and timer. ProgressView holds the view at
 * 400 by 200, so one percent is 4 wide. Animations are moved by setting their time, so no expected
 * width depends on real time passing.
 */
#include "engine/view/TerminalProgressBarView.h"

#include <gtest/gtest.h>

#include <string>

#include <QTimer>

#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using test_support::printfOutput;
using test_support::runUntil;
using test_support::testFont;

struct ProgressView {
    ProgressView() : view(nullptr, testFont()) { view.resize(400, 200); }
    TerminalProgressBarView& bar() { return *view.progressBarView(); }
    // The bar's width once its animation has run to the end.
    double settledWidth() {
        // Jumping to the end gives the final width without waiting; with no animation the width is
        // already final.
        if (auto* animation = bar().widthAnimation()) animation->setCurrentTime(animation->duration());
        return bar().barRect().width();
    }
    void report(std::string_view payload) {
        const auto reports = [&] { return std::make_pair(bar().state(), bar().progress()); };
        // Taken before the feed, so that the wait below can tell when the report has arrived.
        const auto before = reports();
        view.feed(printfOutput(("\\e]9;4;" + std::string(payload) + "\\a").c_str()));
        // Wait for the main-thread hop; a report equal to the current one changes nothing to see.
        runUntil([&] { return reports() != before; });
    }

    TerminalView view;
};

TEST(TerminalProgressBar, ShowsTheReportedPercentageAlongTheTopEdgeUntilRemoved) {
    ProgressView f;
    ASSERT_NE(f.view.progressBarView(), nullptr);
    EXPECT_TRUE(f.bar().isHidden());
    EXPECT_TRUE(f.bar().testAttribute(Qt::WA_TransparentForMouseEvents));
    f.report("1;40");
    EXPECT_FALSE(f.bar().isHidden());
    EXPECT_EQ(f.bar().geometry(), QRect(0, 0, 400, 3));
    // 40 percent of 400.
    EXPECT_DOUBLE_EQ(f.settledWidth(), 160);
    ASSERT_NE(f.view.progressReportTimer(), nullptr);
    EXPECT_TRUE(f.view.progressReportTimer()->isActive());
    EXPECT_EQ(f.view.progressReportTimer()->interval(), 15000);

    f.report("1;60");
    ASSERT_NE(f.bar().widthAnimation(), nullptr);
    EXPECT_EQ(f.bar().widthAnimation()->duration(), 200);
    // Some of the animation may have run by now, so it is wound back to see its first width.
    f.bar().widthAnimation()->setCurrentTime(0);
    EXPECT_DOUBLE_EQ(f.bar().barRect().width(), 160); // grows from where it was
    EXPECT_DOUBLE_EQ(f.settledWidth(), 240);

    // State 0 removes the bar, and the timeout timer goes with it.
    f.report("0");
    EXPECT_TRUE(f.bar().isHidden());
    EXPECT_EQ(f.view.progressReportTimer(), nullptr);
}

TEST(TerminalProgressBar, StatesChooseColourAndShape) {
    ProgressView f;
    // Read before a tint is set, to compare with after the tint is taken away again.
    const QColor accent = f.bar().palette().color(QPalette::Highlight);
    f.report("4");
    EXPECT_EQ(f.bar().barColor(), QColor(255, 149, 0));
    EXPECT_DOUBLE_EQ(f.settledWidth(), 400); // paused without a value: full
    f.report("4;30");
    EXPECT_DOUBLE_EQ(f.settledWidth(), 120);
    f.view.setProgressBarColor(FrameColor{0, 0, 1, 1});
    EXPECT_EQ(f.bar().barColor(), QColor(255, 149, 0)); // paused stays orange
    f.report("2;50");
    EXPECT_EQ(f.bar().barColor(), QColor(255, 59, 48));
    // Back in a normal state the bar shows the tint that was set during the pause.
    f.report("1;50");
    EXPECT_EQ(f.bar().barColor(), QColor(0, 0, 255));
    f.view.setProgressBarColor(std::nullopt);
    EXPECT_EQ(f.bar().barColor(), accent);

    f.report("3");
    EXPECT_TRUE(f.bar().trackVisible());
    ASSERT_NE(f.bar().slideAnimation(), nullptr);
    EXPECT_EQ(f.bar().slideAnimation()->duration(), 2 * 1200); // a sweep each way
    EXPECT_EQ(f.bar().slideAnimation()->loopCount(), -1);
    // A quarter of the view's width.
    EXPECT_DOUBLE_EQ(f.bar().barRect().width(), 100);
    // 1200 of 2400 ms is the turning point, where the left edge stands at 400 less 100.
    f.bar().slideAnimation()->setCurrentTime(1200);
    EXPECT_DOUBLE_EQ(f.bar().barRect().x(), 300);
}

TEST(TerminalProgressBar, TheTimeoutDecidesWhetherAQuietBarGoes) {
    ProgressView f;
    // Without a timeout a report starts no timer.
    f.view.setProgressReportTimeout(std::nullopt);
    f.report("1;10");
    EXPECT_EQ(f.view.progressReportTimer(), nullptr);
    // Setting a timeout while a report is showing makes the timer at once; 2.5 seconds become 2500
    // ms.
    f.view.setProgressReportTimeout(2.5);
    ASSERT_NE(f.view.progressReportTimer(), nullptr);
    EXPECT_EQ(f.view.progressReportTimer()->interval(), 2500);
    // With scheduling off the timer still exists after a reset but does not run.
    f.view.schedulesProgressReportTimer = false;
    f.view.resetProgressReportTimer();
    EXPECT_FALSE(f.view.progressReportTimer()->isActive());
    f.view.clearProgressReport();
    EXPECT_TRUE(f.bar().isHidden());
}

} // namespace
} // namespace pallux
