#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

// A timer source whose handler runs on a queue. It does nothing until `resume()`; after that it
// fires at the scheduled deadline and then, when repeating, every interval after it (missed
// intervals are skipped, not caught up). Scheduling again replaces the deadline, even for a timer
// already running. Destroying the timer cancels it.
//
// The queue must outlive the timer's use of it: firings are queued there.
class DispatchTimer {
public:
    using TimePoint = DispatchQueue::TimePoint;

    explicit DispatchTimer(DispatchQueue& queue);
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    void setEventHandler(std::function<void()> handler);
    // `repeating` must be positive when given. A deadline of `TimePoint::max()` means never: the
    // timer is disarmed and nothing waits on the queue for it.
    void schedule(TimePoint deadline, std::optional<std::chrono::nanoseconds> repeating = std::nullopt);
    // Starts the timer; later calls do nothing.
    void resume();
    // Once this returns the handler does not start again; a handler already started may finish.
    // Safe from any thread, from inside the handler, and more than once. Releases the handler.
    void cancel();
    bool isCancelled() const;

private:
    struct State;
    // Queues a firing for `generation`; firings of an older generation find themselves stale.
    static void arm(const std::shared_ptr<State>& state, uint64_t generation, TimePoint deadline);
    static void fire(const std::weak_ptr<State>& weak, uint64_t generation);

    // Firings hold it weakly, so a destroyed timer leaves nothing behind on the queue.
    std::shared_ptr<State> state_;
};

} // namespace platform
