#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class DispatchWorkItem;

// A queue that runs blocks of work. Deadlines are points of the monotonic clock (CLOCK_MONOTONIC),
// so they keep their meaning when the wall clock is changed.
class DispatchQueue {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    DispatchQueue() = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;
    virtual ~DispatchQueue() = default;

    void async(std::function<void()> block) { submit(std::move(block), std::nullopt); }
    void async(std::shared_ptr<DispatchWorkItem> item);
    // Runs the block once `deadline` has passed; a deadline already past counts as now.
    void asyncAfter(TimePoint deadline, std::function<void()> block) { submit(std::move(block), deadline); }
    void asyncAfter(TimePoint deadline, std::shared_ptr<DispatchWorkItem> item);

    virtual const std::string& label() const = 0;
    // Whether the calling code is running on this queue.
    virtual bool isCurrent() const = 0;

    // The process's main queue (MainQueue::shared()).
    static DispatchQueue& main();

protected:
    // The one entry point a queue implements: immediate work when `deadline` is empty.
    virtual void submit(std::function<void()> block, std::optional<TimePoint> deadline) = 0;
};

} // namespace platform
