/*
 * Checks when the signal queues a delivery and which bits it carries. Each publish or state change
 * only queues work on the shared main queue; nothing is counted until the test drains it, so the
 * tests decide exactly which requests fall into one burst. The link is simulated by setting the
 * running and idle flags directly, with no tick source involved.
 */
#include "engine/frame/FrameDriverSignal.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/MainQueue.h"

namespace pallux {
namespace {

using Events = FrameDriverSignal::Events;

// A signal whose deliveries are counted; the main queue's run loop is drained by hand.
struct CountingSignal {
    FrameDriverSignal signal;
    int deliveries = 0;
    std::vector<Events> consumed;

    void configure() {
        // The sink captures this object's address, so each test drains what it queued before the
        // object goes out of scope.
        signal.configure([this] {
            ++deliveries;
            consumed.push_back(signal.takePending());
        });
    }
    void drain() { platform::MainQueue::shared().drain(); }
};

TEST(FrameDriverSignal, ABurstFromAnotherThreadGivesOneDelivery) {
    CountingSignal s;
    s.configure();
    std::thread publisher([&] {
        for (int i = 0; i < 1000; ++i)
            s.signal.publish(Events::redraw);
    });
    // Joining before the drain puts all 1000 publishes ahead of the first takePending, so the
    // count of one does not depend on timing.
    publisher.join();
    s.drain();
    EXPECT_EQ(s.deliveries, 1);
    ASSERT_EQ(s.consumed.size(), 1u);
    EXPECT_EQ(s.consumed[0], Events::redraw);
    s.drain();
    EXPECT_EQ(s.deliveries, 1);
}

TEST(FrameDriverSignal, WhileTheLinkRunsOnlyBitsItDoesNotPickUpAreDelivered) {
    struct Case {
        Events published;
        int deliveries;
    };
    for (const Case& c : {Case{Events::redraw, 0}, Case{Events::redraw | Events::viewUpdate, 0},
                          Case{Events::displayLinkTick, 1}, Case{Events::redraw | Events::displayLinkTick, 1},
                          Case{Events::immediateTick, 1}}) {
        CountingSignal s;
        s.configure();
        s.signal.setLinkRunning(true);
        s.signal.publish(c.published);
        // The repeat adds no bits. In the delivered cases it finds the flag still set, so two
        // publishes still give one delivery.
        s.signal.publish(c.published);
        s.drain();
        EXPECT_EQ(s.deliveries, c.deliveries) << int(rawValue(c.published));
        // What was not delivered stays pending for the link's next tick.
        if (c.deliveries == 0) {
            EXPECT_EQ(s.signal.stateForTesting().pending, c.published);
        }
    }
}

TEST(FrameDriverSignal, StoppingOrIdlingTheLinkDeliversWhatItLeftPending) {
    for (const bool idles : {false, true}) {
        SCOPED_TRACE(idles ? "idle" : "stopped");
        CountingSignal s;
        s.configure();
        s.signal.setLinkRunning(true);
        s.signal.publish(Events::redraw);
        s.drain();
        EXPECT_EQ(s.deliveries, 0);
        if (idles) {
            s.signal.setLinkIdle(true);
        } else {
            s.signal.setLinkRunning(false);
            // The second stop finds a delivery already scheduled and must not queue another.
            s.signal.setLinkRunning(false);
        }
        s.drain();
        EXPECT_EQ(s.deliveries, 1);
        EXPECT_EQ(s.consumed.back(), Events::redraw);
        // Until the link draws again, each request is delivered at once.
        s.signal.publish(Events::redraw);
        s.drain();
        EXPECT_EQ(s.deliveries, 2);
        // Undoes both variants with one sequence: the stopped link needs the running flag back,
        // the idle one needs its idle flag cleared.
        s.signal.setLinkRunning(true);
        s.signal.setLinkIdle(false);
        s.signal.publish(Events::redraw);
        s.drain();
        EXPECT_EQ(s.deliveries, 2);
    }
}

TEST(FrameDriverSignal, EventsBeforeConfigureAreDeliveredOnceAfterIt) {
    CountingSignal s;
    s.signal.publish(Events::redraw);
    s.signal.publish(Events::viewUpdate);
    // No sink is installed yet, so this drain delivers nothing and both bits stay pending.
    s.drain();
    s.configure();
    s.drain();
    EXPECT_EQ(s.deliveries, 1);
    EXPECT_EQ(s.consumed.back(), Events::redraw | Events::viewUpdate);
}

TEST(FrameDriverSignal, ShutdownReplacesPendingAndMakesPublishInert) {
    CountingSignal s;
    s.signal.publish(Events::redraw);
    // Asked for before a sink exists, the shutdown replaces the redraw and waits for configure to
    // deliver it.
    s.signal.requestShutdown();
    EXPECT_EQ(s.signal.stateForTesting().pending, Events::shutdown);
    s.signal.publish(Events::redraw | Events::immediateTick);
    EXPECT_EQ(s.signal.stateForTesting().pending, Events::shutdown);
    s.configure();
    // A repeated request returns early, so the count below stays at one.
    s.signal.requestShutdown();
    s.drain();
    EXPECT_EQ(s.deliveries, 1);
    EXPECT_EQ(s.consumed.back(), Events::shutdown);
    s.signal.clearForShutdown();
    const auto state = s.signal.stateForTesting();
    EXPECT_EQ(state.pending, Events::none);
    EXPECT_FALSE(state.deliveryScheduled);
    EXPECT_FALSE(state.sink);
}

TEST(FrameDriverSignalDeathTest, ASecondConfigureStops) {
    // The statement runs in a child process, which must die with output matching the pattern; the
    // precondition's message contains it.
    EXPECT_DEATH(
        {
            FrameDriverSignal signal;
            signal.configure([] {});
            signal.configure([] {});
        },
        "configure");
}

} // namespace
} // namespace pallux
