#include "platform/dispatch/SerialQueue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/log/Fatal.h"
#include "platform/thread/ThreadInfo.h"

namespace platform {

struct SerialQueue::State {
    explicit State(std::string name) : label(std::move(name)) {}

    const std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> immediate;
    // A multimap keeps equal deadlines in insertion order, which is the tie-break we want.
    std::multimap<TimePoint, std::function<void()>> timed;
    bool stopping = false;

    // Moves the timed blocks whose deadline has passed behind the immediate ones. Under the lock.
    void promoteDue(TimePoint now) {
        auto end = timed.upper_bound(now);
        for (auto it = timed.begin(); it != end; ++it)
            immediate.push_back(std::move(it->second));
        timed.erase(timed.begin(), end);
    }
};

namespace {

// The state of the queue whose thread this is; nothing on other threads.
thread_local const void* currentQueueState = nullptr;

// Lower classes get a higher nice value. Never below 0: lowering it needs privileges, and the
// interactive classes are the process's normal priority anyway.
int niceValue(DispatchQoS qos) {
    switch (qos) {
    case DispatchQoS::userInteractive:
    case DispatchQoS::userInitiated:
    case DispatchQoS::defaultQoS:
        return 0;
    case DispatchQoS::utility:
        return 5;
    case DispatchQoS::background:
        return 10;
    }
    return 0;
}

void applyQoS(DispatchQoS qos) {
    // On Linux PRIO_PROCESS with a thread id sets that one thread. A failure (a process already
    // niced further, say) leaves the inherited value, which is fine.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceValue(qos));
}

} // namespace

SerialQueue::SerialQueue(std::string label, DispatchQoS qos)
    : qos_(qos), state_(std::make_shared<State>(std::move(label))) {
    thread_ = std::thread(runWorker, state_, qos);
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // What is already due counts as queued; the rest is dropped by the thread.
        state_->promoteDue(Clock::now());
    }
    state_->wake.notify_all();
    if (isCurrent()) {
        // Destroyed by one of our own blocks: the thread cannot join itself. It still holds the
        // state, finishes the queued blocks and ends.
        thread_.detach();
    } else {
        thread_.join();
    }
}

const std::string& SerialQueue::label() const {
    return state_->label;
}

bool SerialQueue::isCurrent() const {
    return currentQueueState == state_.get();
}

void SerialQueue::submit(std::function<void()> block, std::optional<TimePoint> deadline) {
    if (!block) return;
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) {
        lock.unlock();
        // Dropped outside the lock: its captures may submit work of their own as they go.
        block = nullptr;
        return;
    }
    if (!deadline || *deadline <= Clock::now())
        state_->immediate.push_back(std::move(block));
    else
        state_->timed.emplace(*deadline, std::move(block));
    lock.unlock();
    state_->wake.notify_one();
}

void SerialQueue::submitForSync(std::function<void()> block) {
    if (isCurrent())
        fatalError("SerialQueue::sync called on the queue's own thread: \"" + state_->label + "\"");
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) fatalError("SerialQueue::sync called on a queue being destroyed");
        state_->immediate.push_back(std::move(block));
    }
    state_->wake.notify_one();
}

void SerialQueue::runWorker(std::shared_ptr<State> state, DispatchQoS qos) {
    currentQueueState = state.get();
    ThreadInfo::setCurrentName(state->label);
    applyQoS(qos);

    std::unique_lock lock(state->mutex);
    for (;;) {
        if (!state->stopping) state->promoteDue(DispatchQueue::Clock::now());
        if (!state->immediate.empty()) {
            auto block = std::move(state->immediate.front());
            state->immediate.pop_front();
            lock.unlock();
            block();
            // Destroy the block before taking the lock again: its captures may own this queue.
            block = nullptr;
            lock.lock();
            continue;
        }
        if (state->stopping) break;
        if (state->timed.empty())
            state->wake.wait(lock);
        else
            state->wake.wait_until(lock, state->timed.begin()->first);
    }
    auto dropped = std::move(state->timed);
    state->timed.clear();
    lock.unlock();
    dropped.clear();
    currentQueueState = nullptr;
}

} // namespace platform
