#include "platform/dispatch/DispatchTimer.h"

#include <mutex>

#include "platform/log/Fatal.h"

namespace platform {

using Handler = std::shared_ptr<const std::function<void()>>;

struct DispatchTimer::State {
    explicit State(DispatchQueue& q) : queue(q) {}

    DispatchQueue& queue;
    std::mutex mutex;
    // Bumped by every schedule, resume and cancel; only the firing of the current one counts.
    uint64_t generation = 0;
    std::optional<TimePoint> deadline;
    std::optional<std::chrono::nanoseconds> interval;
    bool resumed = false;
    bool cancelled = false;
    // Shared so that a running handler stays alive while it is replaced or released.
    Handler handler;
};

DispatchTimer::DispatchTimer(DispatchQueue& queue) : state_(std::make_shared<State>(queue)) {}

DispatchTimer::~DispatchTimer() {
    cancel();
}

void DispatchTimer::setEventHandler(std::function<void()> handler) {
    Handler replaced = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled) std::swap(replaced, state_->handler);
    }
    // `replaced` (the old handler, or the new one when cancelled) is released outside the lock.
}

void DispatchTimer::schedule(TimePoint deadline, std::optional<std::chrono::nanoseconds> repeating) {
    PLATFORM_PRECONDITION(!repeating || *repeating > std::chrono::nanoseconds(0),
                          "DispatchTimer repeating interval must be positive");
    uint64_t generation = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->deadline = deadline;
        state_->interval = repeating;
        generation = ++state_->generation;
        if (!state_->resumed || deadline == TimePoint::max()) return;
    }
    arm(state_, generation, deadline);
}

void DispatchTimer::resume() {
    uint64_t generation = 0;
    TimePoint deadline;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->resumed || state_->cancelled) return;
        state_->resumed = true;
        if (!state_->deadline || *state_->deadline == TimePoint::max()) return;
        deadline = *state_->deadline;
        generation = ++state_->generation;
    }
    arm(state_, generation, deadline);
}

void DispatchTimer::cancel() {
    Handler released;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        ++state_->generation;
        released = std::move(state_->handler);
    }
}

bool DispatchTimer::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

void DispatchTimer::arm(const std::shared_ptr<State>& state, uint64_t generation, TimePoint deadline) {
    state->queue.asyncAfter(deadline,
                            [weak = std::weak_ptr<State>(state), generation] { fire(weak, generation); });
}

void DispatchTimer::fire(const std::weak_ptr<State>& weak, uint64_t generation) {
    auto state = weak.lock();
    if (!state) return;
    Handler handler;
    std::optional<TimePoint> next;
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled || generation != state->generation || !state->deadline) return;
        // Claimed under the lock: from here on this firing counts as started.
        handler = state->handler;
        if (state->interval) {
            const auto interval = *state->interval;
            const auto previous = *state->deadline;
            const auto now = DispatchQueue::Clock::now();
            auto upcoming = previous + interval;
            if (upcoming <= now) upcoming = previous + ((now - previous) / interval + 1) * interval;
            state->deadline = upcoming;
            next = upcoming;
        } else {
            state->deadline.reset();
        }
    }
    // Armed before the handler runs, so a schedule or cancel inside it makes this firing stale.
    if (next) arm(state, generation, *next);
    if (handler && *handler) (*handler)();
}

} // namespace platform
