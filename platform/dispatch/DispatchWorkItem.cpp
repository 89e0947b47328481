#include "platform/dispatch/DispatchWorkItem.h"

namespace platform {

DispatchWorkItem::DispatchWorkItem(std::function<void()> block)
    : block_(std::make_shared<const std::function<void()>>(std::move(block))) {}

void DispatchWorkItem::perform() {
    std::shared_ptr<const std::function<void()>> block;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.load(std::memory_order_relaxed)) return;
        block = block_;
    }
    if (block && *block) (*block)();
}

void DispatchWorkItem::cancel() {
    std::shared_ptr<const std::function<void()>> released;
    {
        std::lock_guard lock(mutex_);
        cancelled_.store(true, std::memory_order_release);
        released = std::move(block_);
    }
    // `released` goes out of scope here, after the lock, since the captures' destructors may do
    // anything, including touching this item.
}

} // namespace platform
