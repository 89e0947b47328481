#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pallux {

// One frame's submitted work as the CPU sees it: the handlers to run once the GPU finished it.
// The handlers run on whatever thread completes the frame, in the order they were added.
class MetalCommandBuffer {
public:
    void addCompletedHandler(std::function<void()> handler) { handlers_.push_back(std::move(handler)); }
    bool hasHandlers() const { return !handlers_.empty(); }
    // Runs the handlers once; later calls do nothing.
    void complete();

private:
    std::vector<std::function<void()>> handlers_;
};

// Tells a committed frame when the GPU has finished it.
class FrameCompletionSource {
public:
    virtual ~FrameCompletionSource() = default;
    // Called on the rendering thread right after the frame's commands were issued, with its
    // context current; completes `buffer` later, on another thread or (when the work is already
    // known finished) at once.
    virtual void commit(std::shared_ptr<MetalCommandBuffer> buffer) = 0;
};

// Holds committed frames until a test completes them: a frame stays in flight for as long as the
// test wants.
class HeldFrameCompletion final : public FrameCompletionSource {
public:
    void commit(std::shared_ptr<MetalCommandBuffer> buffer) override;
    size_t heldCount();
    // Completes the oldest held frame on the calling thread; false when none is held.
    bool completeOldest();

private:
    std::mutex mutex_;
    std::deque<std::shared_ptr<MetalCommandBuffer>> held_;
};

} // namespace pallux
