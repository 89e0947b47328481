/*
 * Exercises the lock-based holders with real threads and with fixed sequences on one thread. The
 * contention tests compare a final total with the number of steps taken, since overlapping updates
 * could lose some. The callback and count suites take the storage kind as a parameter, so both
 * kinds must meet the same expectations. Worker threads are joined before their results are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/Locked.h"
#include "platform/sync/LockedCount.h"
#include "platform/sync/LockedVoidCallback.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Two threads use withLock and two use lock/unlock, 5000 pushes apiece, so the size ends at 1 + 4
// * 5000 = 20001. Mixing the styles on one vector checks that they exclude each other.
TEST(LockedTest, BothAccessStylesGuardTheValue) {
    Locked<std::vector<int>> box(std::vector<int>{1});
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&box, t] {
            for (int i = 0; i < 5000; ++i) {
                if (t % 2 == 0) {
                    box.withLock([](std::vector<int>& v) { v.push_back(0); });
                } else {
                    box.lock();
                    box.value().push_back(0);
                    box.unlock();
                }
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(box.withLock([](std::vector<int>& v) { return v.size(); }), 20001u);
}

class LockedVoidCallbackTest : public ::testing::TestWithParam<LockedVoidCallback::Storage> {};

TEST_P(LockedVoidCallbackTest, EmptyHolderDoesNothing) {
    LockedVoidCallback empty(nullptr, GetParam());
    empty.call();
    EXPECT_FALSE(empty.current());
    int calls = 0;
    LockedVoidCallback holder([&] { ++calls; }, GetParam());
    holder.call();
    ASSERT_TRUE(holder.current());
    // Runs a copy of the callback that still refers to the same counter, taking it from 1 to 2.
    holder.current()();
    EXPECT_EQ(calls, 2);
    holder.replace(nullptr);
    holder.call();
    EXPECT_EQ(calls, 2);
}

TEST_P(LockedVoidCallbackTest, CallbackMayReplaceItself) {
    std::vector<std::string> log;
    LockedVoidCallback holder(nullptr, GetParam());
    holder.replace([&] {
        log.push_back("first");
        // Drops the holder's reference to the closure now running; the snapshot held by call()
        // keeps it alive until it returns. Were the lock held during the call, this would lock it
        // a second time.
        holder.replace([&] { log.push_back("second"); });
    });
    holder.call();
    holder.call();
    holder.call();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "second"}));
}

TEST_P(LockedVoidCallbackTest, ReplaceDoesNotWaitForARunningCall) {
    std::atomic<bool> running{false}, release{false}, oldFinished{false};
    std::atomic<int> newCalls{0};
    LockedVoidCallback holder(
        [&] {
            running = true;
            while (!release)
                std::this_thread::sleep_for(100us);
            oldFinished = true;
        },
        GetParam());
    std::thread caller([&] { holder.call(); });
    while (!running)
        std::this_thread::sleep_for(100us);
    holder.replace([&] { ++newCalls; }); // returns while the old callback is still running
    // The callback cannot pass its loop while release is false, so this holds however the threads
    // are scheduled. A replace that waited for it would hang the test on the line before.
    EXPECT_FALSE(oldFinished);
    release = true;
    caller.join();
    EXPECT_TRUE(oldFinished);
    holder.call();
    EXPECT_EQ(newCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(Storages, LockedVoidCallbackTest,
                         ::testing::Values(LockedVoidCallback::Storage::light,
                                           LockedVoidCallback::Storage::plain));

class LockedCountTest : public ::testing::TestWithParam<LockedCount::Storage> {};

TEST_P(LockedCountTest, StoresAreSeenFromAnyThread) {
    LockedCount count(GetParam());
    EXPECT_EQ(count.load(), 0);
    count.store(5);
    int64_t seen = 0;
    // The join orders the write to seen before the read below, so a plain integer is enough.
    std::thread([&] { seen = count.load(); }).join();
    EXPECT_EQ(seen, 5);
    std::thread([&] { count.store(-7); }).join();
    EXPECT_EQ(count.load(), -7);
}

INSTANTIATE_TEST_SUITE_P(Storages, LockedCountTest,
                         ::testing::Values(LockedCount::Storage::atomic, LockedCount::Storage::locked));

TEST(UnfairLockTest, ExcludesUnderContention) {
    UnfairLock lock;
    int64_t counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 50000; ++i) {
                lock.lock();
                ++counter;
                lock.unlock();
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(counter, 200000);
}

} // namespace
} // namespace platform
