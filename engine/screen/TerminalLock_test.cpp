/*
 * Checks that the lock is fair, exclusive and strict about its owner. The order tests build a
 * queue one thread at a time behind a held lock, then release it and compare the order in which
 * the threads ran. Other tests count under contention, look at ownership from a second thread, and
 * run wrong uses in death tests that match the message of the check expected to fire.
 */
#include "engine/screen/TerminalLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pallux {
namespace {

using namespace std::chrono_literals;

// Polls until at least `count` threads sleep in lock(). The deadline turns a queue that never
// fills into a test failure instead of a hang.
void waitForWaiters(TerminalLock& lock, int64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (lock.waitingThreadCount() < count) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "threads never queued";
        std::this_thread::sleep_for(200us);
    }
}

// The main thread holds the lock while `threads` threads queue up one after another; after release
// they must get it in the order they arrived.
std::vector<int> serveQueuedThreads(TerminalLock& lock, int threads) {
    std::vector<int> order;
    std::vector<std::thread> workers;
    lock.lock();
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&lock, &order, i] {
            lock.lock();
            order.push_back(i); // guarded by the lock under test
            lock.unlock();
        });
        // Thread i must be asleep before thread i + 1 starts, or the two could draw their tickets
        // in either order. The caller still holds the lock, so the count cannot drop meanwhile.
        waitForWaiters(lock, i + 1);
    }
    lock.unlock();
    for (auto& w : workers)
        w.join();
    return order;
}

std::vector<int> arrivalOrder(int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

TEST(TerminalLockTest, ServesWaitersInArrivalOrder) {
    for (int round = 0; round < 10; ++round) {
        TerminalLock lock;
        EXPECT_EQ(serveQueuedThreads(lock, 6), arrivalOrder(6)) << "round " << round;
        EXPECT_EQ(lock.waitingThreadCount(), 0);
    }
}

TEST(TerminalLockTest, TicketsWrapAroundAndStillServeInOrder) {
    TerminalLock lock;
    // The main thread draws max - 2 and the six workers draw max - 1, max, 0, 1, 2 and 3, so the
    // wrap falls in the middle of the queue.
    lock.setTicketCountersForTesting(std::numeric_limits<uint64_t>::max() - 2);
    EXPECT_EQ(serveQueuedThreads(lock, 6), arrivalOrder(6));
    // And the lock keeps working after the wrap.
    lock.lock();
    lock.unlock();
}

TEST(TerminalLockTest, ExcludesConcurrentHolders) {
    TerminalLock lock;
    // A plain integer on purpose of the test: if two threads were inside at once, increments could
    // be lost and the sum fall short of 4 * 20000.
    int64_t counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
                lock.withLock([&] { ++counter; });
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(counter, 80000);
}

TEST(TerminalLockTest, UncontendedUseNeverQueues) {
    TerminalLock lock;
    for (int i = 0; i < 1000; ++i) {
        lock.lock();
        EXPECT_TRUE(lock.isOwnedByCurrentThread());
        lock.unlock();
    }
    EXPECT_EQ(lock.waitingThreadCount(), 0);
    EXPECT_FALSE(lock.isOwnedByCurrentThread());
}

TEST(TerminalLockTest, WithLockReleasesOnReturnAndOnThrow) {
    TerminalLock lock;
    // The body's result passes through withLock(), and preconditionLocked() inside it shows that
    // the lock is held while the body runs.
    EXPECT_EQ(lock.withLock([&] {
        lock.preconditionLocked();
        return 42;
    }),
              42);
    EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_FALSE(lock.isOwnedByCurrentThread());
    // Another thread can take it at once, so it really is free.
    std::thread([&] {
        lock.lock();
        lock.unlock();
    }).join();
}

TEST(TerminalLockTest, OwnershipIsPerThread) {
    TerminalLock lock;
    lock.lock();
    // Starts as true, so the test passes only if the other thread really wrote false. join() makes
    // the write visible here.
    bool ownedElsewhere = true;
    std::thread([&] { ownedElsewhere = lock.isOwnedByCurrentThread(); }).join();
    EXPECT_FALSE(ownedElsewhere);
    EXPECT_TRUE(lock.isOwnedByCurrentThread());
    lock.unlock();
}

class TerminalLockDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs the death statement in a freshly started test process instead of
    // just forking, which matters because some of these statements start threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TerminalLockDeathTest, MisuseStopsTheProgram) {
    EXPECT_DEATH(
        {
            TerminalLock lock;
            lock.lock();
            lock.lock();
        },
        "already holds");
    EXPECT_DEATH(
        {
            TerminalLock lock;
            lock.unlock();
        },
        "free lock");
    // The lock has an owner here, just not the caller, so the message differs from that of
    // releasing a free lock above.
    EXPECT_DEATH(
        {
            TerminalLock lock;
            lock.lock();
            std::thread([&] { lock.unlock(); }).join();
        },
        "does not hold");
    EXPECT_DEATH(
        {
            TerminalLock lock;
            lock.preconditionLocked();
        },
        "must hold");
    // Holding is a matter of the calling thread: a lock that some other thread holds does not
    // satisfy the check.
    EXPECT_DEATH(
        {
            TerminalLock lock;
            lock.lock();
            std::thread([&] { lock.preconditionLocked(); }).join();
        },
        "must hold");
}

} // namespace
} // namespace pallux
