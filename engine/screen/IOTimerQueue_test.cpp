/*
 * Checks that repeated calls return one queue object, and that a block run on it with sync sees
 * the queue's label as its thread name.
 */
#include "engine/screen/IOTimerQueue.h"

#include <gtest/gtest.h>

#include "platform/thread/ThreadInfo.h"

namespace pallux {
namespace {

TEST(IOTimerQueueTest, IsOneNamedUtilityQueue) {
    auto& queue = IOTimerQueue::shared();
    EXPECT_EQ(&queue, &IOTimerQueue::shared());
    EXPECT_EQ(queue.label(), "pallux-io-timers");
    EXPECT_EQ(queue.qos(), platform::DispatchQoS::utility);
    EXPECT_EQ(queue.sync([] { return platform::ThreadInfo::currentName(); }), "pallux-io-timers");
}

} // namespace
} // namespace pallux
