#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"

namespace pallux {

class Terminal;

// Ends synchronized output (mode 2026) in a view's terminal when one period of it stays on longer
// than the terminal's time-out, so a program that never ends it cannot freeze the view. One
// one-shot timer on the IO timer queue, moved on every arm.
//
// Lock rules: the watchdog's own lock and the terminal lock are never held together. The firing
// releases the watchdog's lock before it takes the terminal lock, and `update` is called after the
// terminal lock is released (both are checked). `invalidate` waits for a firing that is inside the
// terminal, so it must not be called with the terminal lock held either (checked too).
class SynchronizedOutputWatchdog {
public:
    using Clock = platform::DispatchQueue::Clock;
    using TimePoint = platform::DispatchQueue::TimePoint;
    // Where deadlines come from; the timer is scheduled at the deadlines this clock gives.
    using Now = std::function<TimePoint()>;

    struct Counters {
        int64_t armed = 0;
        int64_t rearmed = 0;
        int64_t cancelled = 0;
        int64_t fired = 0;
        bool operator==(const Counters&) const = default;
    };

    // The state the timer's handler shares with the watchdog.
    class Target {
    public:
        struct State {
            std::shared_ptr<Terminal> terminal;
            std::optional<uint64_t> armedGeneration; // absent: disarmed
            std::optional<TimePoint> armedDeadline;
            bool invalidated = false;
            int64_t callsInFlight = 0; // firings inside the terminal right now
            Counters counters;
        };

        explicit Target(Now now) : now_(std::move(now)) {}

        // The timer's event handler, on the IO timer queue. A firing that finds its deadline moved
        // or its generation gone does nothing.
        void fire();

    private:
        friend class SynchronizedOutputWatchdog;

        const Now now_;
        std::mutex mutex_;
        std::condition_variable condition_;
        State state_;
    };

    // Real time, on the engine's IO timer queue.
    SynchronizedOutputWatchdog();
    explicit SynchronizedOutputWatchdog(Now now);
    ~SynchronizedOutputWatchdog();
    SynchronizedOutputWatchdog(const SynchronizedOutputWatchdog&) = delete;
    SynchronizedOutputWatchdog& operator=(const SynchronizedOutputWatchdog&) = delete;

    // Watches this terminal from now on; another terminal's armed period is counted as cancelled.
    void attach(std::shared_ptr<Terminal> terminal);
    // The terminal's latest synchronized-output report; `timeout` in seconds. Only a newer
    // generation moves an armed deadline; an end cancels only the armed generation.
    void update(bool active, uint64_t generation, double timeout);
    // Stops for good and returns once no firing is inside the terminal.
    void invalidate();

    Counters counters();
    Target::State stateForTesting();
    // Runs the timer's handler on the calling thread, as the timer does at its deadline.
    void fireForTesting() { target_->fire(); }

private:
    // Both under the target's lock.
    void scheduleTimer(TimePoint deadline);
    void disarmTimer();

    std::shared_ptr<Target> target_;
    platform::DispatchTimer source_;
};

} // namespace pallux
