#include "engine/frame/FrameDriver.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "engine/frame/ManualTickSource.h"
#include "platform/dispatch/MainQueue.h"

namespace pallux {
namespace {

using Events = FrameDriverEvents;
constexpr uint64_t oneMs = 1'000'000;

// A driver on a hand-driven tick source and a hand-moved uptime clock, recording its callbacks.
struct DriverFixture {
    explicit DriverFixture(bool bound = true) {
        driver.setOnTick([this] { ++frames; });
        driver.setOnViewUpdate([this] { ++viewUpdates; });
        driver.setOnVisibilityChanged([this](bool visible) { visibility.push_back(visible); });
        if (bound) driver.bind(source);
    }

    void publish(Events events) {
        signal->publish(events);
        platform::MainQueue::shared().drain();
    }
    void redraw() { publish(Events::redraw); }
    // Link ticks that each find nothing owed.
    void idleTicks(int n) {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(source->tick());
    }

    uint64_t now = 1000 * oneMs;
    std::shared_ptr<FrameDriverSignal> signal = std::make_shared<FrameDriverSignal>();
    FrameDriver driver{signal, [this] { return now; }};
    std::shared_ptr<ManualTickSource> source = std::make_shared<ManualTickSource>();
    int frames = 0;
    int viewUpdates = 0;
    std::vector<bool> visibility;
};

TEST(FrameDriver, ARedrawWhenIdleTicksAtOnceAndEightIdleTicksPauseTheSource) {
    DriverFixture f;
    f.redraw();
    EXPECT_EQ(f.frames, 1);
    EXPECT_TRUE(f.driver.running());
    EXPECT_TRUE(f.source->isRunning());
    EXPECT_TRUE(f.signal->stateForTesting().linkRunning);
    EXPECT_EQ(
        f.driver.counters(),
        (FrameDriverCounters{
            .ticks = 1, .frames = 1, .idleTicks = 0, .pauses = 0, .immediateTicks = 1, .deliveries = 1}));

    f.idleTicks(7);
    EXPECT_TRUE(f.driver.running());
    f.idleTicks(1);
    EXPECT_FALSE(f.driver.running());
    EXPECT_FALSE(f.source->isRunning());
    EXPECT_FALSE(f.signal->stateForTesting().linkRunning);
    EXPECT_EQ(f.source->stopCount(), 1);
    EXPECT_EQ(
        f.driver.counters(),
        (FrameDriverCounters{
            .ticks = 9, .frames = 1, .idleTicks = 8, .pauses = 1, .immediateTicks = 1, .deliveries = 1}));
    EXPECT_FALSE(f.source->tick()); // paused: no more wake-ups
    EXPECT_EQ(f.frames, 1);

    // The next request after the pause is drawn at once again.
    f.now += 100 * oneMs;
    f.redraw();
    EXPECT_EQ(f.frames, 2);
    EXPECT_EQ(f.driver.counters().immediateTicks, 2);
    EXPECT_EQ(f.source->startCount(), 2);
}

TEST(FrameDriver, ABurstOfRedrawsFromAnotherThreadIsOneDeliveryAndOneFrame) {
    DriverFixture f;
    std::thread publisher([&] {
        for (int i = 0; i < 1000; ++i)
            f.signal->publish(Events::redraw);
    });
    publisher.join();
    platform::MainQueue::shared().drain();
    EXPECT_EQ(f.driver.counters().deliveries, 1);
    EXPECT_EQ(f.frames, 1);
}

TEST(FrameDriver, WhileTheSourceDrawsARedrawWaitsForItsTickAndAfterAnIdleTickIsDrawnAtOnce) {
    // A request while the source draws frames rides its next tick, with no delivery of its own.
    // Once a tick has drawn nothing, a request is delivered and drawn at once, as after a pause,
    // unless an immediate frame came less than 16 ms before.
    struct Case {
        const char* name;
        int idleTicksBefore;
        uint64_t sinceImmediateNs;
        bool drawnAtOnce;
    };
    for (const Case& c : {Case{"source drawing", 0, 20 * oneMs, false}, Case{"after an idle tick", 1, 20 * oneMs, true},
                          Case{"after seven idle ticks", 7, 20 * oneMs, true},
                          Case{"idle, immediate 15 ms before", 1, 15 * oneMs, false}}) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        f.redraw(); // the immediate frame that starts the source
        f.redraw();
        ASSERT_TRUE(f.source->tick()); // a frame of the source
        EXPECT_EQ(f.frames, 2);
        f.idleTicks(c.idleTicksBefore);
        f.now += c.sinceImmediateNs;
        f.redraw();
        const int64_t deliveries = c.idleTicksBefore > 0 ? 2 : 1;
        EXPECT_EQ(f.driver.counters().deliveries, deliveries);
        EXPECT_EQ(f.frames, c.drawnAtOnce ? 3 : 2);
        EXPECT_EQ(f.driver.counters().immediateTicks, c.drawnAtOnce ? 2 : 1);
        // Until the next tick, later requests ride it without deliveries.
        f.redraw();
        EXPECT_EQ(f.driver.counters().deliveries, deliveries);
        ASSERT_TRUE(f.source->tick());
        EXPECT_EQ(f.frames, c.drawnAtOnce ? 4 : 3);
        // The frame started the idle run afresh.
        f.idleTicks(7);
        EXPECT_TRUE(f.driver.running());
        f.idleTicks(1);
        EXPECT_FALSE(f.driver.running());
        EXPECT_FALSE(f.signal->stateForTesting().linkIdle);
    }
}

TEST(FrameDriver, ARequestThatLandsWhileAFrameIsDrawnIsDrawnByTheNextTick) {
    // The parse that holds the echo ends while the frame is taking its snapshot: its request
    // comes in during onTick, from the resume frame and from a frame of the tick source alike.
    struct Case {
        const char* frame;
        bool fromTheSource;
    };
    for (const Case& c : {Case{"resume frame", false}, Case{"source frame", true}}) {
        SCOPED_TRACE(c.frame);
        DriverFixture f;
        bool publishDuringFrame = !c.fromTheSource;
        f.driver.setOnTick([&] {
            ++f.frames;
            if (std::exchange(publishDuringFrame, false)) f.signal->publish(Events::redraw);
        });
        f.redraw();
        if (c.fromTheSource) {
            publishDuringFrame = true;
            f.redraw();
            ASSERT_TRUE(f.source->tick());
        }
        const int drawn = f.frames;
        EXPECT_TRUE(f.signal->stateForTesting().linkRunning);
        platform::MainQueue::shared().drain();
        EXPECT_EQ(f.frames, drawn);
        ASSERT_TRUE(f.source->tick());
        EXPECT_EQ(f.frames, drawn + 1);
    }
}

TEST(FrameDriver, AHiddenViewDrawsNothingAndItsOwedFrameAtOnceWhenShown) {
    DriverFixture f;
    f.redraw();
    f.now += 100 * oneMs;
    f.source->setVisible(false);
    EXPECT_EQ(f.visibility, (std::vector<bool>{false}));
    EXPECT_TRUE(f.driver.visibilitySuspended());
    EXPECT_FALSE(f.source->isRunning());
    EXPECT_FALSE(f.signal->stateForTesting().linkRunning);

    f.redraw();
    f.redraw();
    EXPECT_FALSE(f.source->tick());
    EXPECT_EQ(f.frames, 1);
    EXPECT_TRUE(f.driver.dirty());

    f.source->setVisible(true);
    EXPECT_EQ(f.visibility, (std::vector<bool>{false, true}));
    EXPECT_EQ(f.frames, 2);
    EXPECT_TRUE(f.source->isRunning());
}

TEST(FrameDriver, ImmediateTicksOnResumeComeAtMostOncePer16ms) {
    struct Case {
        uint64_t shownAfterNs;
        bool immediate;
    };
    for (const Case& c : {Case{5 * oneMs, false}, Case{16 * oneMs - 1, false}, Case{16 * oneMs, true}}) {
        DriverFixture f;
        f.redraw(); // the immediate tick that starts the interval
        f.source->setVisible(false);
        f.redraw();
        f.now += c.shownAfterNs;
        f.source->setVisible(true);
        EXPECT_EQ(f.frames, c.immediate ? 2 : 1) << c.shownAfterNs;
        // Either way the source runs, and its first tick draws what is still owed.
        EXPECT_TRUE(f.source->isRunning());
        ASSERT_TRUE(f.source->tick());
        EXPECT_EQ(f.frames, 2) << c.shownAfterNs;
    }
}

TEST(FrameDriver, OnlyAFrameOnTheTickAfterAFrameIsContinuous) {
    // Each step: 'r' a redraw request, 't' a tick of the source, '+' 5 ms later, 'p' eight idle
    // ticks (the source pauses). `continuity` is what each frame drawn reports, in order.
    struct Case {
        const char* name;
        const char* steps;
        std::vector<bool> continuity;
    };
    for (const Case& c : {
             Case{"output on every tick", "rrtrtrt", {false, true, true, true}},
             Case{"a tick with nothing between", "rrttrt", {false, true, false}},
             // Held back by the rate limit of immediate frames, drawn by the next tick.
             Case{"after an idle tick, within 16 ms", "rt+rt", {false, false}},
             Case{"after a pause", "rrtprrt", {false, true, false, true}},
         }) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        std::vector<bool> continuity;
        f.driver.setOnTick([&] { continuity.push_back(f.driver.continuousFrame()); });
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
            case 'r': f.redraw(); break;
            case 't': ASSERT_TRUE(f.source->tick()); break;
            case '+': f.now += 5 * oneMs; break;
            case 'p':
                f.idleTicks(int(FrameDriver::idleTicksBeforePause));
                ASSERT_FALSE(f.source->isRunning());
                f.now += 100 * oneMs;
                break;
            }
        }
        EXPECT_EQ(continuity, c.continuity);
    }
}

TEST(FrameDriver, WithoutSuspensionAHiddenViewKeepsDrawingButIsReportedHidden) {
    DriverFixture f;
    f.driver.setVisibilitySuspensionEnabled(false);
    f.source->setVisible(false);
    EXPECT_EQ(f.visibility, (std::vector<bool>{false}));
    f.redraw();
    EXPECT_EQ(f.frames, 1);

    // Turning suspension on while hidden stops the source.
    f.driver.setVisibilitySuspensionEnabled(true);
    EXPECT_FALSE(f.driver.running());
    EXPECT_FALSE(f.source->isRunning());
    f.now += 100 * oneMs;
    f.redraw();
    EXPECT_EQ(f.frames, 1);
    EXPECT_EQ(f.visibility, (std::vector<bool>{false}));
}

TEST(FrameDriver, WithoutAWindowRequestsOnlyMarkAFrameOwed) {
    DriverFixture f(/*bound=*/false);
    f.redraw();
    EXPECT_EQ(f.frames, 0);
    EXPECT_TRUE(f.driver.dirty());
    f.publish(Events::viewUpdate);
    EXPECT_EQ(f.viewUpdates, 1);
    EXPECT_EQ(f.frames, 0);

    f.driver.bind(f.source);
    f.driver.bind(nullptr);
    EXPECT_EQ(f.visibility, (std::vector<bool>{false}));
    EXPECT_FALSE(f.source->isConnected());
    EXPECT_FALSE(f.source->isRunning());

    // Binding starts the source without an immediate tick; its first tick draws the owed frame.
    auto next = std::make_shared<ManualTickSource>();
    f.driver.bind(next);
    EXPECT_EQ(f.visibility, (std::vector<bool>{false, true}));
    EXPECT_TRUE(next->isRunning());
    EXPECT_EQ(f.frames, 0);
    ASSERT_TRUE(next->tick());
    EXPECT_EQ(f.frames, 1);
    EXPECT_EQ(f.driver.counters().immediateTicks, 0);
}

TEST(FrameDriver, AfterShutdownNothingReachesTheCallbacks) {
    DriverFixture f;
    f.redraw();
    f.driver.shutdown();
    EXPECT_TRUE(f.driver.invalidated());
    EXPECT_FALSE(f.source->isRunning());
    EXPECT_FALSE(f.source->isConnected());
    const auto state = f.signal->stateForTesting();
    EXPECT_FALSE(state.linkRunning);
    EXPECT_FALSE(state.sink);
    const FrameDriverCounters before = f.driver.counters();

    f.redraw();
    f.publish(Events::immediateTick | Events::viewUpdate);
    EXPECT_FALSE(f.source->tick());
    f.source->setVisible(false);
    f.driver.bind(std::make_shared<ManualTickSource>());
    EXPECT_EQ(f.frames, 1);
    EXPECT_EQ(f.viewUpdates, 0);
    EXPECT_TRUE(f.visibility.empty());
    EXPECT_EQ(f.driver.counters(), before);
}

TEST(FrameDriver, ADeliveryAfterTheDriverIsGoneDoesNothing) {
    auto signal = std::make_shared<FrameDriverSignal>();
    auto source = std::make_shared<ManualTickSource>();
    int frames = 0;
    {
        FrameDriver driver(signal);
        driver.setOnTick([&] { ++frames; });
        driver.bind(source);
        signal->publish(Events::redraw); // queued, not yet delivered
    }
    platform::MainQueue::shared().drain();
    EXPECT_FALSE(source->tick());
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(signal->stateForTesting().pending, Events::shutdown);
}

} // namespace
} // namespace pallux
