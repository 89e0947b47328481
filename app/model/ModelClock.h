#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace velm {

// Work the model has scheduled; destroying it, or `cancel()`, makes sure it does not run (again).
class ScheduledWork {
public:
    virtual ~ScheduledWork() = default;
    virtual void cancel() = 0;
};

// The model's time: the clock its dates come from and the delayed and repeating work it schedules
// on the main thread. The application uses `standard()`; tests drive their own clock by hand.
class ModelClock {
public:
    using Duration = std::chrono::nanoseconds;
    using Date = std::chrono::system_clock::time_point;

    virtual ~ModelClock() = default;

    virtual Date now() = 0;
    // Runs `work` once, on the main thread, after `delay`.
    virtual std::unique_ptr<ScheduledWork> after(Duration delay, std::function<void()> work) = 0;
    // Runs `work` on the main thread every `interval`, the first time one interval from now.
    virtual std::unique_ptr<ScheduledWork> every(Duration interval, std::function<void()> work) = 0;

    // The system clock, with the work on the main queue.
    static std::shared_ptr<ModelClock> standard();
};

} // namespace velm
