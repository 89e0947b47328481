#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/metal/GpuBuffer.h"
#include "engine/metal/MetalCommandBuffer.h"
#include "platform/sync/Locked.h"

namespace pallux {

// Idle buffers by length, and the buffers that committed frames still use, until their frames
// complete. Its lock is a leaf: the completion thread takes it to give buffers back.
class MetalBufferRecycler {
public:
    static constexpr size_t maxBuffersPerSize = 4;

    // The last idle buffer of exactly this length, taken out of the idle lists.
    std::shared_ptr<GpuBuffer> take(size_t length);
    // Keeps the buffers out of reach until `complete` gets the returned batch; none (and no
    // lock taken) for an empty list.
    std::optional<uint64_t> retainUntilCompletion(std::vector<std::shared_ptr<GpuBuffer>> buffers);
    // Makes the batch's buffers idle again, keeping at most four per length and releasing the
    // rest; an unknown batch does nothing.
    void complete(uint64_t batchID);

    size_t availableCount(size_t length);
    size_t pendingBatchCount();

private:
    struct State {
        std::map<size_t, std::vector<std::shared_ptr<GpuBuffer>>> available;
        std::map<uint64_t, std::vector<std::shared_ptr<GpuBuffer>>> pending;
        uint64_t nextBatchID = 1;
    };
    platform::Locked<State> state_;
};

// Per-frame buffers in power-of-two size classes, reused only once the frame that used them has
// completed, so the CPU never rewrites a buffer the GPU may still read.
class BufferPool {
public:
    static constexpr size_t alignment = 256;

    explicit BufferPool(GpuBufferDevice& device) : device_(device) {}

    // The size class for `length` bytes: 4096 up to 4096, else the smallest power of two from
    // 8192 up that holds the length rounded up to a multiple of 256.
    static size_t sizeClass(size_t length);

    // A buffer holding the records; none for an empty list or when no buffer can be had.
    template <typename Record> std::shared_ptr<GpuBuffer> makeBuffer(std::span<const Record> items) {
        return makeBufferOfBytes(items.data(), items.size() * sizeof(Record));
    }
    std::shared_ptr<GpuBuffer> makeBufferOfBytes(const void* bytes, size_t length);

    void beginFrame() { frameBuffers_.clear(); }
    // Hands this frame's buffers to the recycler until `commandBuffer` completes; a frame that
    // made no buffer adds no handler.
    void commit(MetalCommandBuffer& commandBuffer);

    MetalBufferRecycler& recycler() { return recycler_; }
    size_t frameBufferCount() const { return frameBuffers_.size(); }

private:
    GpuBufferDevice& device_;
    std::shared_ptr<MetalBufferRecycler> recycler_holder_ = std::make_shared<MetalBufferRecycler>();
    MetalBufferRecycler& recycler_ = *recycler_holder_;
    std::vector<std::shared_ptr<GpuBuffer>> frameBuffers_;
};

// A buffer that a cached row keeps between frames: `reusing` rewritten in place when it is long
// enough, else a new buffer of exactly the records' length. (none, 0) for an empty list or when no
// buffer can be made.
struct StaticBuffer {
    std::shared_ptr<GpuBuffer> buffer;
    size_t count = 0;
};
StaticBuffer makeStaticBufferOfBytes(GpuBufferDevice& device, const void* bytes, size_t count, size_t stride,
                                     std::shared_ptr<GpuBuffer> reusing);
template <typename Record>
StaticBuffer makeStaticBuffer(GpuBufferDevice& device, std::span<const Record> items,
                              std::shared_ptr<GpuBuffer> reusing) {
    return makeStaticBufferOfBytes(device, items.data(), items.size(), sizeof(Record), std::move(reusing));
}

} // namespace pallux
