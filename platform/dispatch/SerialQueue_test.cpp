/*
 * Checks the queue against real threads: ordering, overlap, timed blocks, sync, teardown and
 * thread priority. Blocks write plain, unsynchronised locals, and the tests read them only after a
 * sync, a promise or the queue's destruction has ordered those writes first. A queue that blocks
 * use by reference is declared after the locals they capture, so it is joined before those go.
 * Promises serve either as gates that hold the queue at a known point or as signals that an
 * awaited block has run.
 */
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchTestSupport.h"
#include "platform/thread/ThreadInfo.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = DispatchQueue::Clock;

using test_support::generous;

TEST(SerialQueueTest, ConcurrentProducersKeepTheirOrderAndBlocksNeverOverlap) {
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    std::vector<std::pair<int, int>> ran; // touched only on the queue
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    SerialQueue queue("test.fifo"); // declared last: joined before the state its blocks use goes

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                queue.async([&, p, i] {
                    // fetch_add gives the count before the addition, so anything but 0 means
                    // another block is still short of its fetch_sub.
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    if (i % 200 == 0) std::this_thread::sleep_for(100us); // widen the window
                    ran.emplace_back(p, i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    // Once the producers are joined, all 8000 blocks are submitted, so the sync below queues
    // behind them and copies the complete list.
    for (auto& t : threads)
        t.join();
    auto seen = queue.sync([&] { return ran; });

    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), size_t(producers * perProducer));
    std::vector<int> next(producers, 0);
    // Producers may interleave freely, but each one's numbers must rise by one: (0,0) (1,0) (0,1)
    // passes, while (0,1) before (0,0) fails.
    for (auto [p, i] : seen) {
        ASSERT_EQ(i, next[p]) << "producer " << p;
        ++next[p];
    }
}

TEST(SerialQueueTest, TimedBlocksRunByDeadlineThenSubmissionAndNeverEarly) {
    struct Run {
        char name;
        Clock::time_point deadline;
        Clock::time_point ranAt;
    };
    std::vector<Run> runs;
    std::promise<void> done;
    SerialQueue queue("test.timed");
    // One start for all deadlines makes those of B and D exactly equal, which leaves submission
    // order to decide between them.
    const auto start = Clock::now();
    auto at = [&](char name, Clock::duration offset, bool last = false) {
        auto deadline = start + offset;
        queue.asyncAfter(deadline, [&, name, deadline, last] {
            runs.push_back({name, deadline, Clock::now()});
            if (last) done.set_value();
        });
    };
    // Submitted first but due last, so its signal means the other blocks have run.
    at('A', 60ms, true);
    at('B', 20ms);
    at('C', 40ms);
    at('D', 20ms);
    // Immediate work does not wait behind timed work that is not due.
    queue.async([&] { runs.push_back({'I', start, Clock::now()}); });

    ASSERT_EQ(done.get_future().wait_for(generous), std::future_status::ready);
    std::string order;
    for (const auto& run : runs) {
        order += run.name;
        EXPECT_GE(run.ranAt, run.deadline) << run.name;
    }
    EXPECT_EQ(order, "IBDCA");
}

TEST(SerialQueueTest, SyncAnswersTheBlocksResultAfterEarlierWork) {
    int counter = 0;
    SerialQueue queue("test.sync");
    for (int i = 0; i < 100; ++i)
        queue.async([&] { ++counter; });
    EXPECT_EQ(queue.sync([&] { return counter; }), 100);

    std::string name = queue.sync([] { return ThreadInfo::currentName(); });
    EXPECT_EQ(name, "test.sync");
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.label(), "test.sync");

    // The explicit int return type keeps this on the value-returning path; a lambda that only
    // throws would deduce void. The packaged task stores the exception and get() rethrows it here,
    // so it never unwinds the queue's thread.
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("from the queue"); }), std::runtime_error);
    queue.sync([&] { counter = -1; }); // void blocks, and the queue survives the throw
    EXPECT_EQ(counter, -1);
}

TEST(SerialQueueTest, SyncFromItsOwnThreadIsFatal) {
    // This style runs the test binary afresh for the child instead of continuing from a bare fork,
    // which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue queue("test.selfsync");
            queue.sync([&] { queue.sync([] {}); });
        },
        "own thread");
}

TEST(SerialQueueTest, DestructionRunsQueuedImmediateBlocksAndDropsTimedOnes) {
    std::promise<void> gate;
    int ran = 0;
    auto timedCapture = std::make_shared<int>(0);
    std::weak_ptr<int> timedWatch = timedCapture;
    bool timedRan = false;
    std::thread opener;
    {
        SerialQueue queue("test.teardown");
        // Holds the queue so the blocks below pile up behind it. share() makes the future
        // copyable, as a callable stored in a std::function must be.
        queue.async([f = gate.get_future().share()] { f.wait(); });
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++ran; });
        // The block takes over the only strong reference, so timedWatch expires only when the
        // dropped block itself is destroyed.
        queue.asyncAfter(Clock::now() + 1h, [&, c = std::move(timedCapture)] { timedRan = true; });
        queue.asyncAfter(Clock::time_point::max(), [&] { timedRan = true; });
        // Let the destructor begin while the queue is still held up by the gate.
        opener = std::thread([&] {
            // The delay only makes the intended overlap likely; if the gate opens before the
            // destructor starts, the expectations still hold.
            std::this_thread::sleep_for(20ms);
            gate.set_value();
        });
    }
    // The opener may still be inside set_value when the queue finishes, so it must end before gate
    // is destroyed.
    opener.join();
    EXPECT_EQ(ran, 50);
    EXPECT_FALSE(timedRan);
    EXPECT_TRUE(timedWatch.expired()) << "dropped blocks are released";
}

TEST(SerialQueueTest, DestroyedFromItsOwnBlockFinishesQueuedWork) {
    // Shared with the blocks: the queue's thread outlives this test body.
    auto owner =
        std::make_shared<std::unique_ptr<SerialQueue>>(std::make_unique<SerialQueue>("test.selfdestroy"));
    std::promise<void> gate;
    auto later = std::make_shared<std::promise<std::string>>();
    auto laterResult = later->get_future();
    // The raw pointer stays valid for both submissions because the block that resets the owner
    // waits for the gate, which opens only afterwards.
    auto* queue = owner->get();
    queue->async([owner, f = gate.get_future().share()] {
        f.wait();
        owner->reset(); // the last owner goes away on the queue's own thread
    });
    queue->async([later] { later->set_value(ThreadInfo::currentName()); });
    gate.set_value();
    ASSERT_EQ(laterResult.wait_for(generous), std::future_status::ready);
    EXPECT_EQ(laterResult.get(), "test.selfdestroy");
}

int niceOfQueueThread(DispatchQoS qos) {
    SerialQueue queue("test.qos", qos);
    // gettid() names the calling thread, so this must run inside the queue; Linux keeps nice
    // values per thread.
    return queue.sync([] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); });
}

TEST(SerialQueueTest, LowerClassesRunAtHigherNiceValues) {
    const int inherited = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    const int interactive = niceOfQueueThread(DispatchQoS::userInteractive);
    const int utility = niceOfQueueThread(DispatchQoS::utility);
    const int background = niceOfQueueThread(DispatchQoS::background);
    EXPECT_GE(interactive, 0);
    EXPECT_GE(utility, interactive);
    EXPECT_GE(background, utility);
    // A higher nice value means a lower priority. When the test itself starts at 10 or above, say
    // 15, only the non-strict ordering is checked.
    if (inherited < 10) {
        EXPECT_GT(background, inherited);
    }
}

} // namespace
} // namespace platform
