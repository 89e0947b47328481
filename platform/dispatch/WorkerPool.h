#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

// A few threads kept for the life of the process that run the jobs of a batch side by side with
// the thread that hands the batch over: that thread takes jobs too and returns once every job of
// its batch has finished. Batches handed over from several threads at once share the workers.
class WorkerPool {
public:
    // The process's pool: min(4, hardware threads - 1) workers, none on a machine of one thread;
    // the threads counted are those the process may run on when it starts using the pool.
    static WorkerPool& shared();

    explicit WorkerPool(size_t workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    size_t workerCount() const;
    // Runs job(0) to job(count - 1), each once, in no set order, and waits for all of them. A job
    // must not throw. Without workers, or for a single job, the jobs run on the calling thread.
    void runAll(size_t count, const std::function<void(size_t)>& job);
    // Has every worker run `job` once, on its own thread, before the next batch it takes up;
    // returns at once. For what each thread keeps of its own, made before a batch needs it. Without
    // workers nothing runs.
    void runOnEachWorker(std::function<void()> job);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
