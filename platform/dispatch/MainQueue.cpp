#include "platform/dispatch/MainQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/log/Fatal.h"
#include "platform/thread/ThreadInfo.h"

namespace platform {

namespace {

thread_local int mainBlockDepth = 0;

constexpr std::chrono::milliseconds predicateRecheck(10);

struct RunningMainBlock {
    RunningMainBlock() { ++mainBlockDepth; }
    ~RunningMainBlock() { --mainBlockDepth; }
    RunningMainBlock(const RunningMainBlock&) = delete;
    RunningMainBlock& operator=(const RunningMainBlock&) = delete;
};

// A poster may run blocks on whatever thread its event loop uses; inside them the queue is current.
std::function<void()> markedAsMain(std::function<void()> block) {
    return [block = std::move(block)] {
        RunningMainBlock running;
        block();
    };
}

std::chrono::nanoseconds delayUntil(DispatchQueue::TimePoint deadline, DispatchQueue::TimePoint now) {
    if (deadline <= now) return std::chrono::nanoseconds(0);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
}

DispatchQueue::TimePoint saturatingAdd(DispatchQueue::TimePoint now, std::chrono::nanoseconds delay) {
    if (delay <= std::chrono::nanoseconds(0)) return now;
    if (delay >= DispatchQueue::TimePoint::max() - now) return DispatchQueue::TimePoint::max();
    return now + std::chrono::duration_cast<DispatchQueue::Clock::duration>(delay);
}

} // namespace

struct MainQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> immediate;
    // Equal deadlines stay in submission order.
    std::multimap<TimePoint, std::function<void()>> timed;
    std::shared_ptr<const Poster> poster;

    void promoteDue(TimePoint now) {
        auto end = timed.upper_bound(now);
        for (auto it = timed.begin(); it != end; ++it)
            immediate.push_back(std::move(it->second));
        timed.erase(timed.begin(), end);
    }

    bool hasDue(TimePoint now) const {
        return !immediate.empty() || (!timed.empty() && timed.begin()->first <= now);
    }
};

MainQueue& MainQueue::shared() {
    // Never destroyed: blocks may still be posted while static objects are torn down.
    static MainQueue* const queue = new MainQueue();
    return *queue;
}

MainQueue::MainQueue() : state_(std::make_unique<State>()) {}

MainQueue::~MainQueue() = default;

const std::string& MainQueue::label() const {
    static const std::string name = "main";
    return name;
}

bool MainQueue::isCurrent() const {
    return mainBlockDepth > 0 || ThreadInfo::isMainThread();
}

void MainQueue::submit(std::function<void()> block, std::optional<TimePoint> deadline) {
    if (!block) return;
    std::unique_lock lock(state_->mutex);
    if (auto poster = state_->poster) {
        lock.unlock();
        // Outside the lock: a poster may run the block straight away, and the block may post more.
        auto delay = deadline ? delayUntil(*deadline, Clock::now()) : std::chrono::nanoseconds(0);
        (*poster)(markedAsMain(std::move(block)), delay);
        return;
    }
    if (deadline && *deadline > Clock::now())
        state_->timed.emplace(*deadline, std::move(block));
    else
        state_->immediate.push_back(std::move(block));
    lock.unlock();
    state_->wake.notify_all();
}

void MainQueue::bindPoster(Poster poster) {
    if (!poster) {
        std::lock_guard lock(state_->mutex);
        state_->poster = nullptr;
        return;
    }
    auto bound = std::make_shared<const Poster>(std::move(poster));
    // Hand over what waits in the run loop before the poster takes new work, so the order holds.
    // Work that arrives during the hand-over lands in the run loop and goes in the next round.
    for (;;) {
        std::deque<std::function<void()>> immediate;
        std::multimap<TimePoint, std::function<void()>> timed;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->immediate.empty() && state_->timed.empty()) {
                state_->poster = bound;
                return;
            }
            immediate.swap(state_->immediate);
            timed.swap(state_->timed);
        }
        for (auto& block : immediate)
            (*bound)(markedAsMain(std::move(block)), std::chrono::nanoseconds(0));
        auto now = Clock::now();
        for (auto& [deadline, block] : timed)
            (*bound)(markedAsMain(std::move(block)), delayUntil(deadline, now));
    }
}

bool MainQueue::runOneDue() {
    std::unique_lock lock(state_->mutex);
    state_->promoteDue(Clock::now());
    if (state_->immediate.empty()) return false;
    auto block = std::move(state_->immediate.front());
    state_->immediate.pop_front();
    lock.unlock();
    RunningMainBlock running;
    block();
    block = nullptr;
    return true;
}

std::size_t MainQueue::drain() {
    PLATFORM_PRECONDITION(ThreadInfo::isMainThread(), "MainQueue::drain runs on the main thread only");
    std::size_t count = 0;
    while (runOneDue())
        ++count;
    return count;
}

bool MainQueue::runUntil(std::function<bool()> predicate, std::chrono::nanoseconds timeout) {
    PLATFORM_PRECONDITION(ThreadInfo::isMainThread(), "MainQueue::runUntil runs on the main thread only");
    auto holds = [&] { return predicate && predicate(); };
    const auto end = saturatingAdd(Clock::now(), timeout);
    for (;;) {
        if (holds()) return true;
        if (runOneDue()) continue;
        std::unique_lock lock(state_->mutex);
        auto now = Clock::now();
        if (state_->hasDue(now)) continue;
        if (now >= end) {
            lock.unlock();
            return holds();
        }
        // Also look at the predicate now and then: it may watch state that other threads change
        // without posting here.
        auto wakeAt = saturatingAdd(now, predicateRecheck);
        if (end < wakeAt) wakeAt = end;
        if (!state_->timed.empty() && state_->timed.begin()->first < wakeAt)
            wakeAt = state_->timed.begin()->first;
        state_->wake.wait_until(lock, wakeAt);
    }
}

} // namespace platform
