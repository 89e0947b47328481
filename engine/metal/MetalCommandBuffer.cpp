/*
 * Queues committed frames in order under a mutex and runs their handlers when told.
 */
#include "engine/metal/MetalCommandBuffer.h"

namespace pallux {

void MetalCommandBuffer::complete() {
    std::vector<std::function<void()>> handlers;
    // Emptied before the loop, so a handler that adds another cannot disturb it.
    handlers.swap(handlers_);
    for (auto& handler : handlers)
        handler();
}

void HeldFrameCompletion::commit(std::shared_ptr<MetalCommandBuffer> buffer) {
    std::lock_guard guard(mutex_);
    held_.push_back(std::move(buffer));
}

size_t HeldFrameCompletion::heldCount() {
    std::lock_guard guard(mutex_);
    return held_.size();
}

bool HeldFrameCompletion::completeOldest() {
    std::shared_ptr<MetalCommandBuffer> buffer;
    {
        std::lock_guard guard(mutex_);
        if (held_.empty())
            return false;
        buffer = std::move(held_.front());
        held_.pop_front();
    }
    // Outside the lock, so a handler may commit another frame without deadlocking.
    buffer->complete();
    return true;
}

} // namespace pallux
