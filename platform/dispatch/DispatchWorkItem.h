#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// A block that several parties share and that can be called off before it runs. Cancelling never
// interrupts a block that has already started; it only keeps it from starting, and releases the
// block (and what it captured) at once.
class DispatchWorkItem {
public:
    explicit DispatchWorkItem(std::function<void()> block);
    DispatchWorkItem(const DispatchWorkItem&) = delete;
    DispatchWorkItem& operator=(const DispatchWorkItem&) = delete;

    // Runs the block on the calling thread unless the item has been cancelled.
    void perform();
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> cancelled_{false};
    // Shared so that a running perform() keeps its block alive while cancel() lets go of it.
    std::shared_ptr<const std::function<void()>> block_;
};

} // namespace platform
