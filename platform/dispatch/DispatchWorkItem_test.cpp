/*
 * Checks that cancelling a work item keeps a block from starting but leaves a started one alone.
 * Promises hold the queue's thread at a known point, so each cancel lands before or during the
 * block by design and not by timing.
 */
#include "platform/dispatch/DispatchWorkItem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "platform/dispatch/SerialQueue.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = DispatchQueue::Clock;

TEST(DispatchWorkItemTest, CancelledBeforeItsTurnNeverRunsAndLetsGoOfItsBlock) {
    std::atomic<int> cancelledRuns{0};
    std::atomic<int> keptRuns{0};
    std::promise<void> gate;
    SerialQueue queue("test.workitem");

    // Once moved into the block, the item's block owns the only strong reference, so `watch`
    // expires exactly when the block is released.
    auto capture = std::make_shared<int>(0);
    std::weak_ptr<int> watch = capture;
    auto cancelled = std::make_shared<DispatchWorkItem>([&, c = std::move(capture)] { ++cancelledRuns; });
    auto kept = std::make_shared<DispatchWorkItem>([&] { ++keptRuns; });

    queue.async([f = gate.get_future().share()] { f.wait(); });
    queue.async(cancelled);
    queue.asyncAfter(Clock::now() + 5ms, cancelled);
    queue.async(kept);
    // Performing an item does not use it up: queued twice, it runs twice.
    queue.asyncAfter(Clock::now() + 5ms, kept);
    cancelled->cancel();
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_TRUE(watch.expired()) << "the queue still holds the item, but not its block";
    gate.set_value();

    std::promise<void> done;
    // Due after both 5 ms submissions, so when this block runs they have had their turn.
    queue.asyncAfter(Clock::now() + 20ms, [&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    cancelled->perform();
    EXPECT_EQ(cancelledRuns, 0);
    EXPECT_EQ(keptRuns, 2);
    EXPECT_FALSE(kept->isCancelled());
}

TEST(DispatchWorkItemTest, CancellingARunningItemLetsItFinish) {
    std::promise<void> started;
    std::promise<void> proceed;
    std::atomic<int> finished{0};
    auto item = std::make_shared<DispatchWorkItem>([&, f = proceed.get_future().share()] {
        started.set_value();
        f.wait();
        ++finished;
    });
    SerialQueue queue("test.workitem.running");
    queue.async(item);

    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    item->cancel();
    proceed.set_value();
    // The queue is serial, so this returns only after the running item has finished.
    queue.sync([] {});
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(item->isCancelled());
}

} // namespace
} // namespace platform
