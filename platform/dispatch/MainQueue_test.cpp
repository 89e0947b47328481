/*
 * Exercises the main queue in both of its modes: as a run loop that the test thread drives with
 * drain and runUntil, and bound to a poster that stands in for an event loop. Other threads post
 * blocks, but in run loop mode these run only inside a call made by the test thread, so many
 * results are plain variables. The queue outlives each test, so the fixture unbinds it before
 * draining; while bound, new work would go to the poster.
 */
#include "platform/dispatch/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchTestSupport.h"
#include "platform/thread/ThreadInfo.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = DispatchQueue::Clock;

using test_support::generous;

// The main queue is one per process: every test starts and ends with it unbound and drained.
class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        main.bindPoster({});
        main.drain();
    }
    void TearDown() override {
        main.bindPoster({});
        main.drain();
    }

    MainQueue& main = MainQueue::shared();
};

TEST_F(MainQueueTest, BlocksFromAnotherThreadRunOnlyWhenTheMainThreadDrains) {
    EXPECT_EQ(&DispatchQueue::main(), &main);
    EXPECT_TRUE(main.isCurrent());

    struct Run {
        int index;
        bool onMainThread;
        bool current;
    };
    std::vector<Run> runs; // only touched by blocks, which run on this thread
    bool currentElsewhere = true;
    std::thread poster([&] {
        currentElsewhere = main.isCurrent();
        for (int i = 0; i < 3; ++i)
            main.async([&, i] { runs.push_back({i, ThreadInfo::isMainThread(), main.isCurrent()}); });
    });
    // After the join all three blocks are queued, so the empty `runs` below shows that posting
    // alone runs nothing.
    poster.join();
    EXPECT_FALSE(currentElsewhere);
    EXPECT_TRUE(runs.empty());

    EXPECT_EQ(main.drain(), 3u);
    ASSERT_EQ(runs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(runs[i].index, i);
        EXPECT_TRUE(runs[i].onMainThread);
        EXPECT_TRUE(runs[i].current);
    }
    EXPECT_EQ(main.drain(), 0u);
}

TEST_F(MainQueueTest, DrainRunsBlocksThatRunningBlocksQueueWhenTheyAreDue) {
    std::string order;
    main.async([&] {
        order += 'A';
        main.async([&] {
            order += 'B';
            main.async([&] { order += 'C'; });
        });
        // A past deadline counts as immediate, so D joins the line behind B. B then queues C
        // behind D, which gives A, B, D, C; L is not due yet and is left out of the count of 4.
        main.asyncAfter(Clock::now() - 1ms, [&] { order += 'D'; });
        main.asyncAfter(Clock::now() + 30ms, [&] { order += 'L'; });
    });
    EXPECT_EQ(main.drain(), 4u);
    EXPECT_EQ(order, "ABDC") << "a block due later waits";

    EXPECT_TRUE(main.runUntil([&] { return order.size() == 5; }, generous));
    EXPECT_EQ(order, "ABDCL");
}

TEST_F(MainQueueTest, RunUntilAnswersWhetherThePredicateHeld) {
    std::atomic<bool> posted{false};
    std::thread later([&] {
        std::this_thread::sleep_for(20ms);
        main.async([&] { posted = true; });
    });
    EXPECT_TRUE(main.runUntil([&] { return posted.load(); }, generous));
    later.join();

    // State another thread changes without posting is noticed too.
    std::atomic<bool> flagged{false};
    // Nothing wakes the run loop here; runUntil sees the flag because it sleeps at most 10 ms
    // between looks at the predicate.
    std::thread flagger([&] {
        std::this_thread::sleep_for(20ms);
        flagged = true;
    });
    EXPECT_TRUE(main.runUntil([&] { return flagged.load(); }, generous));
    flagger.join();

    int ran = 0;
    main.asyncAfter(Clock::now() + 5ms, [&] { ++ran; });
    // Taken before runUntil works out its own end time, so the measured span cannot come out
    // shorter than the timeout.
    const auto start = Clock::now();
    EXPECT_FALSE(main.runUntil([] { return false; }, 40ms));
    EXPECT_GE(Clock::now() - start, 40ms);
    EXPECT_EQ(ran, 1) << "work that fell due while waiting ran";
}

TEST_F(MainQueueTest, BoundPosterReceivesEveryBlockWithItsDelay) {
    int ran = 0;
    main.async([&] { ++ran; });
    main.asyncAfter(Clock::now() + 1h, [&] { ++ran; });

    struct Posted {
        std::function<void()> block;
        std::chrono::nanoseconds delay;
    };
    std::mutex mutex;
    std::vector<Posted> posted;
    // The two waiting blocks reach the poster during this call, immediate work first. Delays are
    // worked out at hand-over, so the one-hour block arrives with at most an hour left. The lock
    // is needed because async calls the poster on the posting thread.
    main.bindPoster([&](std::function<void()> block, std::chrono::nanoseconds delay) {
        std::lock_guard lock(mutex);
        posted.push_back({std::move(block), delay});
    });
    std::thread other([&] { main.async([&] { ++ran; }); });
    other.join();
    main.asyncAfter(Clock::now() + 2h, [&] { ++ran; });
    EXPECT_EQ(main.drain(), 0u) << "a bound queue keeps nothing for the run loop";

    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0].delay, 0ns) << "work waiting in the run loop is handed over";
    EXPECT_GT(posted[1].delay, 0ns);
    EXPECT_LE(posted[1].delay, 1h);
    EXPECT_EQ(posted[2].delay, 0ns);
    EXPECT_GT(posted[3].delay, 1h);
    EXPECT_LE(posted[3].delay, 2h);
    EXPECT_EQ(ran, 0);

    // Each block runs once here, the delayed ones too, since waiting out the delay is the poster's
    // job and this one only stores it.
    for (auto& p : posted)
        p.block();
    EXPECT_EQ(ran, 4);

    // Wherever the event loop runs a block, the queue is current inside it.
    bool current = false;
    // Running the block on a fresh thread rules out the main-thread check, so only the mark set
    // around the block can make isCurrent true. The join means async returns after the block has
    // finished, so `current` can be read straight away.
    main.bindPoster([&](std::function<void()> block, std::chrono::nanoseconds) {
        std::thread([&, block = std::move(block)] { block(); }).join();
    });
    main.async([&] { current = main.isCurrent(); });
    EXPECT_TRUE(current);

    // Unbinding sends new work back to the run loop, so the next block waits for drain and takes
    // `ran` from 4 to 5.
    main.bindPoster({});
    main.async([&] { ++ran; });
    EXPECT_EQ(main.drain(), 1u);
    EXPECT_EQ(ran, 5);
}

} // namespace
} // namespace platform
