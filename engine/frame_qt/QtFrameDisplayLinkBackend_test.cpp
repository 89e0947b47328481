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

using testing::runUntil;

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

} // namespace
} // namespace pallux

int main(int argc, char** argv) {
    // No display is needed: the offscreen platform, unless the caller chose one.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
