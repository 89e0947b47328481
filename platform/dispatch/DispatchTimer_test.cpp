/*
 * Checks timers against real queues and the real clock. The fixture's handler notes the time of
 * each firing under a mutex and signals a condition variable, which the test thread waits on.
 * Lower bounds on firing times are exact, while the absence of a firing is judged by sleeping past
 * the moment it would have come and counting again. The last test drives the main queue's run loop
 * instead of a worker thread.
 */
#include "platform/dispatch/DispatchTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "platform/dispatch/DispatchTestSupport.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = DispatchQueue::Clock;

using test_support::generous;

// Firing times and a way to wait for the n-th one. The queue is declared after the record, so it
// is joined before the record goes away.
class DispatchTimerTest : public ::testing::Test {
protected:
    void record() {
        std::lock_guard lock(mutex_);
        firings_.push_back(Clock::now());
        changed_.notify_all();
    }

    // Answers at once if the count is already reached, and false only when the time limit passes
    // first, so a firing that came before the call is not missed.
    bool waitForFirings(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, generous, [&] { return firings_.size() >= count; });
    }

    std::vector<Clock::time_point> firings() {
        queue_.sync([] {}); // a handler in progress finishes first
        std::lock_guard lock(mutex_);
        return firings_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> firings_;
    SerialQueue queue_{"test.timer"};
};

TEST_F(DispatchTimerTest, OneShotFiresOnceAtItsDeadlineOnItsQueue) {
    DispatchTimer timer(queue_);
    std::atomic<bool> onQueue{false};
    timer.setEventHandler([&] {
        onQueue = queue_.isCurrent();
        record();
    });
    const auto deadline = Clock::now() + 20ms;
    timer.schedule(deadline);
    timer.resume();

    ASSERT_TRUE(waitForFirings(1));
    std::this_thread::sleep_for(50ms);
    auto seen = firings();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GE(seen[0], deadline);
    EXPECT_TRUE(onQueue);
}

TEST_F(DispatchTimerTest, RepeatsAtItsIntervalUntilItsHandlerCancelsIt) {
    DispatchTimer timer(queue_);
    timer.setEventHandler([&] {
        record();
        // The mutex is not recursive, so it is taken only after record() has let go of it. The
        // firing after the third is already queued at this point; cancel() bumps the generation,
        // which makes that one stale.
        std::lock_guard lock(mutex_);
        if (firings_.size() == 3) timer.cancel();
    });
    const auto deadline = Clock::now() + 5ms;
    const auto interval = 10ms;
    timer.schedule(deadline, interval);
    timer.resume();

    ASSERT_TRUE(waitForFirings(3));
    std::this_thread::sleep_for(60ms);
    auto seen = firings();
    ASSERT_EQ(seen.size(), 3u);
    // Firing i is due at deadline + i * interval, so the third comes no sooner than 5 + 2 * 10 =
    // 25 ms after the start. Lateness or skipped intervals only push it further back.
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_GE(seen[i], deadline + i * interval) << i;
    EXPECT_TRUE(timer.isCancelled());
}

TEST_F(DispatchTimerTest, CancelFromAnotherThreadStopsFurtherFirings) {
    DispatchTimer timer(queue_);
    timer.setEventHandler([&] { record(); });
    timer.schedule(Clock::now(), 2ms);
    timer.resume();
    ASSERT_TRUE(waitForFirings(2));

    timer.cancel();
    timer.cancel(); // twice is fine
    // firings() syncs with the queue, so a handler that had started before the cancel is included
    // in this count and cannot raise it later.
    const auto atCancel = firings().size();
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(firings().size(), atCancel);
}

TEST_F(DispatchTimerTest, SchedulingAgainReplacesThePendingDeadline) {
    DispatchTimer timer(queue_);
    timer.setEventHandler([&] { record(); });
    // Hold the queue so the first deadline cannot fire before it is replaced, however slow we are.
    std::promise<void> gate;
    queue_.async([f = gate.get_future().share()] { f.wait(); });
    timer.schedule(Clock::now() + 5ms);
    timer.resume();
    std::this_thread::sleep_for(10ms);
    const auto later = Clock::now() + 60ms;
    // The first schedule made generation 1 and resume armed generation 2; this call arms
    // generation 3. Once the gate opens, the overdue firing of generation 2 finds itself stale and
    // only the new one records.
    timer.schedule(later);
    gate.set_value();

    ASSERT_TRUE(waitForFirings(1));
    std::this_thread::sleep_for(30ms);
    auto seen = firings();
    ASSERT_EQ(seen.size(), 1u) << "the replaced deadline must not fire";
    EXPECT_GE(seen[0], later);
}

TEST_F(DispatchTimerTest, NeverFiresUnlessResumedAndAlive) {
    {
        DispatchTimer notResumed(queue_);
        notResumed.setEventHandler([&] { record(); });
        notResumed.schedule(Clock::now() + 1ms);

        auto destroyed = std::make_unique<DispatchTimer>(queue_);
        destroyed->setEventHandler([&] { record(); });
        destroyed->schedule(Clock::now() + 20ms);
        destroyed->resume();
        // The queued firing holds the timer's state weakly, so when its 20 ms are up it finds
        // nothing to run. The sleep below outlasts that deadline.
        destroyed.reset();

        std::this_thread::sleep_for(60ms);
        EXPECT_TRUE(firings().empty());
    }
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(firings().empty());
}

TEST(DispatchTimerMainQueueTest, FiresWhenTheMainQueueRuns) {
    auto& main = MainQueue::shared();
    main.drain();
    int fired = 0;
    bool current = false;
    DispatchTimer timer(main);
    timer.setEventHandler([&] {
        ++fired;
        current = main.isCurrent();
    });
    timer.schedule(Clock::now() + 5ms);
    timer.resume();
    // The handler runs inside this call on the test's own thread, which is why a plain int and
    // bool are enough here.
    EXPECT_TRUE(main.runUntil([&] { return fired == 1; }, generous));
    EXPECT_TRUE(current);
}

} // namespace
} // namespace platform
