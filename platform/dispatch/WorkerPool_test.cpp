#include "platform/dispatch/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(WorkerPoolTest, BatchesFromSeveralThreadsAtOnceRunEachOfTheirJobsOnce) {
    WorkerPool pool(3);
    ASSERT_EQ(pool.workerCount(), 3u);
    constexpr size_t submitters = 4;
    constexpr size_t jobs = 2000;
    std::vector<std::vector<std::atomic<int>>> runs(submitters);
    for (auto& batch : runs)
        batch = std::vector<std::atomic<int>>(jobs);
    std::vector<std::thread> threads;
    for (size_t s = 0; s < submitters; ++s)
        threads.emplace_back([&, s] {
            // Several rounds, so that batches come and go while workers still hold older ones.
            for (int round = 0; round < 5; ++round)
                pool.runAll(jobs, [&](size_t i) { runs[s][i].fetch_add(1); });
        });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t s = 0; s < submitters; ++s)
        for (size_t i = 0; i < jobs; ++i)
            ASSERT_EQ(runs[s][i].load(), 5) << s << " " << i;
}

TEST(WorkerPoolTest, RunAllReturnsOnlyOnceEveryJobHasFinished) {
    WorkerPool pool(2);
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> finished{0};
        pool.runAll(8, [&](size_t) {
            std::this_thread::yield();
            finished.fetch_add(1);
        });
        ASSERT_EQ(finished.load(), 8);
    }
}

TEST(WorkerPoolTest, WithoutWorkersTheJobsRunOnTheCallingThread) {
    WorkerPool pool(0);
    std::set<std::thread::id> ran;
    std::vector<size_t> order;
    pool.runAll(5, [&](size_t i) {
        ran.insert(std::this_thread::get_id());
        order.push_back(i);
    });
    EXPECT_EQ(ran, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
    // The process's pool leaves a processor to the thread that hands it work.
    const size_t workers = WorkerPool::shared().workerCount();
    EXPECT_LE(workers, 4u);
    EXPECT_LT(workers, std::max(2u, std::thread::hardware_concurrency()));
}

TEST(WorkerPoolTest, AJobForEachWorkerRunsOnEveryWorkerBeforeItsNextBatch) {
    WorkerPool pool(3);
    std::mutex lock;
    std::condition_variable ranAll;
    std::multiset<std::thread::id> ran;
    // A thread's own mark, as a job for each worker would leave something for the thread.
    static thread_local int marked = 0;
    for (int round = 1; round <= 3; ++round) {
        pool.runOnEachWorker([&, round] {
            marked = round;
            std::lock_guard guard(lock);
            ran.insert(std::this_thread::get_id());
            ranAll.notify_all();
        });
        // Jobs of a batch handed over afterwards find the mark on whichever worker takes them.
        std::atomic<int> unmarked{0};
        const std::thread::id caller = std::this_thread::get_id();
        pool.runAll(600, [&](size_t) {
            if (std::this_thread::get_id() != caller && marked != round) unmarked.fetch_add(1);
        });
        EXPECT_EQ(unmarked.load(), 0) << "round " << round;
    }
    std::unique_lock guard(lock);
    ranAll.wait(guard, [&] { return ran.size() == 9; });
    // Three workers, each three times, never the caller.
    const std::set<std::thread::id> threads(ran.begin(), ran.end());
    EXPECT_EQ(threads.size(), 3u);
    for (const std::thread::id& thread : threads)
        EXPECT_EQ(ran.count(thread), 3u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    // Without workers nothing runs.
    bool ranWithout = false;
    WorkerPool(0).runOnEachWorker([&] { ranWithout = true; });
    EXPECT_FALSE(ranWithout);
}

} // namespace
} // namespace platform
