#include "engine/frame_qt/QtFrameDisplayLinkBackend.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <functional>

#include "engine/frame/FrameDriver.h"
#include "tests/support/QtEventLoop.h"

namespace pallux {
namespace {

using namespace std::chrono_literals;

using test_support::runUntil;

TEST(QtFrameDisplayLinkBackend, TicksAShownWidgetAtItsScreensRateAndSuspendsWhileHidden) {
    auto signal = std::make_shared<FrameDriverSignal>();
    FrameDriver driver(signal);
    int frames = 0;
    std::vector<bool> visibility;
    driver.setOnTick([&] { ++frames; });
    driver.setOnVisibilityChanged([&](bool visible) { visibility.push_back(visible); });

    // Bound before the widget is shown: its native window does not exist yet.
    QWidget view;
    view.resize(200, 100);
    auto backend = std::make_shared<QtFrameDisplayLinkBackend>(&view);
    driver.bind(backend);
    EXPECT_EQ(visibility, (std::vector<bool>{false}));
    signal->publish(FrameDriverEvents::redraw);
    ASSERT_TRUE(runUntil([&] { return driver.counters().deliveries == 1; }));
    EXPECT_EQ(frames, 0);

    // Shown, the owed frame is drawn at once and the timer starts; the next request is drawn by
    // a tick of the timer.
    view.show();
    ASSERT_TRUE(runUntil([&] { return frames == 1; }));
    EXPECT_EQ(visibility, (std::vector<bool>{false, true}));
    EXPECT_TRUE(backend->isStarted());
    const double rate = view.windowHandle()->screen()->refreshRate();
    EXPECT_EQ(backend->refreshInterval().count(),
              std::llround(1e9 / (rate >= 1 ? rate : QtFrameDisplayLinkBackend::fallbackRefreshRate)));
    signal->publish(FrameDriverEvents::redraw);
    ASSERT_TRUE(runUntil([&] { return frames == 2; }));
    EXPECT_EQ(driver.counters().immediateTicks, 1);
    EXPECT_GE(driver.counters().ticks, 2);
    // With nothing more owed the driver pauses the timer after its idle ticks.
    ASSERT_TRUE(runUntil([&] { return driver.counters().pauses == 1; }));
    EXPECT_FALSE(backend->isStarted());

    view.hide();
    ASSERT_TRUE(runUntil([&] { return driver.visibilitySuspended(); }));
    const int64_t deliveries = driver.counters().deliveries;
    signal->publish(FrameDriverEvents::redraw);
    ASSERT_TRUE(runUntil([&] { return driver.counters().deliveries == deliveries + 1; }));
    EXPECT_EQ(frames, 2);
    EXPECT_TRUE(driver.dirty());
    EXPECT_FALSE(backend->isStarted());

    // Shown again, the frame owed while hidden is drawn.
    view.show();
    ASSERT_TRUE(runUntil([&] { return frames == 3; }));
    EXPECT_EQ(visibility, (std::vector<bool>{false, true, false, true}));

    // A minimised window counts as hidden too.
    view.showMinimized();
    ASSERT_TRUE(runUntil([&] { return driver.visibilitySuspended(); }));
    view.showNormal();
    ASSERT_TRUE(runUntil([&] { return !driver.visibilitySuspended(); }));
    EXPECT_EQ(visibility, (std::vector<bool>{false, true, false, true, false, true}));
    driver.shutdown();
    EXPECT_FALSE(backend->isStarted());
}

TEST(QtFrameDisplayLinkBackend, RefreshTimesLieOnTheGridThroughItsOrigin) {
    using TimePoint = QtFrameDisplayLinkBackend::TimePoint;
    const TimePoint origin{1000ms};
    const std::chrono::nanoseconds interval = 16'666'667ns;
    struct Case {
        std::chrono::nanoseconds sinceOrigin;
        std::chrono::nanoseconds expected;
    };
    for (const Case& c : {
             Case{0ns, 0ns},                          // on a refresh: that one
             Case{1ns, interval},                     // just after one: the next
             Case{interval - 1ns, interval},          // just before one: that one
             Case{5 * interval + 3ms, 6 * interval},  // many refreshes later
             Case{-3ms, 0ns},                         // before the origin
             Case{-interval - 1ns, -interval},        // more than a refresh before it
         }) {
        EXPECT_EQ(QtFrameDisplayLinkBackend::nextRefreshAt(origin + c.sinceOrigin, origin, interval) - origin,
                  c.expected)
            << c.sinceOrigin.count();
    }
}

TEST(QtFrameDisplayLinkBackend, AStartTicksAtTheNextRefreshAndMissedRefreshesAreSkipped) {
    using TimePoint = QtFrameDisplayLinkBackend::TimePoint;
    TimePoint now{5000ms};
    const TimePoint origin = now;
    QWidget view;
    auto backend = std::make_shared<QtFrameDisplayLinkBackend>(&view, [&] { return now; });
    int ticks = 0;
    backend->FrameDisplayLinkBackend::connect({.tick = [&] { ++ticks; }, .visibilityChanged = [] {}});
    const auto interval = backend->refreshInterval();

    // Started 3 ms after a refresh: the first tick is that refresh's successor, not a whole
    // interval after the start.
    now += 3ms;
    backend->start();
    EXPECT_EQ(backend->nextTickTime(), origin + interval);

    // The timer fires on time: the next tick is one interval on.
    now = origin + interval;
    ASSERT_TRUE(runUntil([&] { return ticks == 1; }));
    EXPECT_EQ(backend->nextTickTime(), origin + 2 * interval);

    // Paused for a while, the grid keeps its phase.
    backend->pause();
    now = origin + 7 * interval + interval / 3;
    backend->start();
    EXPECT_EQ(backend->nextTickTime(), origin + 8 * interval);

    // The thread was busy past two refreshes: they are skipped, the phase stays.
    now = origin + 10 * interval + 1ms;
    ASSERT_TRUE(runUntil([&] { return ticks == 2; }));
    EXPECT_EQ(backend->nextTickTime(), origin + 11 * interval);
    backend->pause();
}

} // namespace
} // namespace pallux

int main(int argc, char** argv) {
    // No display is needed: the offscreen platform, unless the caller chose one.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
