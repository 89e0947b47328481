#include "platform/dispatch/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

namespace platform {

// The jobs of one runAll: whoever takes the next index runs that job.
struct WorkerPoolBatch {
    const std::function<void(size_t)>* job = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable finishedAll;
    size_t finished = 0;

    bool exhausted() const { return next.load(std::memory_order_relaxed) >= count; }

    void work() {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            (*job)(i);
            std::lock_guard guard(lock);
            if (++finished == count) finishedAll.notify_all();
        }
    }
};

struct WorkerPool::State {
    std::mutex lock;
    std::condition_variable queued;
    // Batches with jobs left to take, oldest first.
    std::deque<std::shared_ptr<WorkerPoolBatch>> batches;
    // Jobs for one worker alone, by worker, which it runs before any batch's.
    std::vector<std::deque<std::function<void()>>> ownJobs;
    bool stopping = false;
    std::vector<std::thread> threads;

    void runWorker(size_t worker) {
        for (;;) {
            std::shared_ptr<WorkerPoolBatch> batch;
            {
                std::unique_lock guard(lock);
                std::deque<std::function<void()>>& own = ownJobs[worker];
                queued.wait(guard, [&] { return stopping || !batches.empty() || !own.empty(); });
                if (stopping) return;
                if (!own.empty()) {
                    const std::function<void()> job = std::move(own.front());
                    own.pop_front();
                    guard.unlock();
                    job();
                    continue;
                }
                batch = batches.front();
                if (batch->exhausted()) {
                    batches.pop_front();
                    continue;
                }
            }
            batch->work();
        }
    }
};

WorkerPool& WorkerPool::shared() {
    // Never destroyed: its workers wait for batches until the process ends.
    // The threads the process may run on, which a process bound to fewer processors than the
    // machine has counts rather than the machine's.
    static auto* pool = [] {
        size_t threads = std::thread::hardware_concurrency();
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) threads = size_t(CPU_COUNT(&allowed));
        return new WorkerPool(threads > 1 ? std::min<size_t>(4, threads - 1) : 0);
    }();
    return *pool;
}

WorkerPool::WorkerPool(size_t workers) : state_(std::make_shared<State>()) {
    state_->ownJobs.resize(workers);
    for (size_t i = 0; i < workers; ++i)
        state_->threads.emplace_back([state = state_.get(), i] { state->runWorker(i); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    state_->queued.notify_all();
    for (std::thread& thread : state_->threads)
        thread.join();
}

size_t WorkerPool::workerCount() const {
    return state_->threads.size();
}

void WorkerPool::runOnEachWorker(std::function<void()> job) {
    if (state_->threads.empty() || !job) return;
    {
        std::lock_guard guard(state_->lock);
        for (auto& own : state_->ownJobs)
            own.push_back(job);
    }
    state_->queued.notify_all();
}

void WorkerPool::runAll(size_t count, const std::function<void(size_t)>& job) {
    if (count == 0) return;
    if (state_->threads.empty() || count == 1) {
        for (size_t i = 0; i < count; ++i)
            job(i);
        return;
    }
    auto batch = std::make_shared<WorkerPoolBatch>();
    batch->job = &job;
    batch->count = count;
    {
        std::lock_guard guard(state_->lock);
        state_->batches.push_back(batch);
    }
    state_->queued.notify_all();
    batch->work();
    // The job is referenced until the last one has finished; workers that still hold the batch
    // afterwards find no index left and never call it.
    std::unique_lock guard(batch->lock);
    batch->finishedAll.wait(guard, [&] { return batch->finished == count; });
}

} // namespace platform
