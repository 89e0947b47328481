/*
 * Supplies buffers for a frame's records and reuses them once the GPU is done. makeBufferOfBytes
 * rounds the length to a size class, takes an idle buffer of that size or asks the device for one,
 * and notes it in frameBuffers_. commit parks those buffers in the recycler under a batch number,
 * and the command buffer's completion handler makes them idle again. beginFrame must come between
 * two commits, or the second would park the first frame's buffers again. Static buffers bypass the
 * pool.
 */
#include "engine/metal/BufferPool.h"

namespace pallux {

std::shared_ptr<GpuBuffer> MetalBufferRecycler::take(size_t length) {
    return state_.withLock([&](State& state) -> std::shared_ptr<GpuBuffer> {
        auto found = state.available.find(length);
        // A list stays in the map after its last buffer is taken, so an empty one is normal.
        if (found == state.available.end() || found->second.empty())
            return nullptr;
        auto buffer = std::move(found->second.back());
        found->second.pop_back();
        return buffer;
    });
}

std::optional<uint64_t> MetalBufferRecycler::retainUntilCompletion(std::vector<std::shared_ptr<GpuBuffer>> buffers) {
    if (buffers.empty())
        return std::nullopt;
    return state_.withLock([&](State& state) {
        // Numbers start at 1 and are not reused, so a batch completed twice is simply unknown the
        // second time.
        const uint64_t id = state.nextBatchID++;
        state.pending.emplace(id, std::move(buffers));
        return id;
    });
}

void MetalBufferRecycler::complete(uint64_t batchID) {
    // Released buffers die after the lock is dropped.
    std::vector<std::shared_ptr<GpuBuffer>> released;
    state_.withLock([&](State& state) {
        auto found = state.pending.find(batchID);
        if (found == state.pending.end())
            return;
        for (auto& buffer : found->second) {
            auto& idle = state.available[buffer->length()];
            if (idle.size() < maxBuffersPerSize)
                idle.push_back(std::move(buffer));
            else
                released.push_back(std::move(buffer));
        }
        state.pending.erase(found);
    });
}

size_t MetalBufferRecycler::availableCount(size_t length) {
    return state_.withLock([&](State& state) {
        auto found = state.available.find(length);
        return found == state.available.end() ? size_t(0) : found->second.size();
    });
}

size_t MetalBufferRecycler::pendingBatchCount() {
    return state_.withLock([](State& state) { return state.pending.size(); });
}

size_t BufferPool::sizeClass(size_t length) {
    if (length <= 4096)
        return 4096;
    // Example: 240,000 is rounded up to 240,128, and doubling from 8,192 reaches 262,144.
    const size_t aligned = (length + alignment - 1) / alignment * alignment;
    size_t size = 8192;
    while (size < aligned)
        size *= 2;
    return size;
}

std::shared_ptr<GpuBuffer> BufferPool::makeBufferOfBytes(const void* bytes, size_t length) {
    if (length < 1)
        return nullptr;
    const size_t size = sizeClass(length);
    auto buffer = recycler_.take(size);
    if (!buffer)
        buffer = device_.makeBuffer(size);
    if (!buffer)
        return nullptr;
    // The buffer can be longer than `length`; what lies past it is no record of this call.
    buffer->write(bytes, length);
    frameBuffers_.push_back(buffer);
    return buffer;
}

void BufferPool::commit(MetalCommandBuffer& commandBuffer) {
    // Passes a copy: frameBuffers_ keeps its entries until beginFrame.
    const auto batch = recycler_.retainUntilCompletion(frameBuffers_);
    if (!batch)
        return;
    // The handler keeps the recycler alive: a frame may complete after its pool was torn down.
    commandBuffer.addCompletedHandler([recycler = recycler_holder_, id = *batch] { recycler->complete(id); });
}

StaticBuffer makeStaticBufferOfBytes(GpuBufferDevice& device, const void* bytes, size_t count, size_t stride,
                                     std::shared_ptr<GpuBuffer> reusing) {
    if (count == 0)
        return {};
    const size_t length = count * stride;
    // The buffer's length decides, not the count it last held: after 100 records of 48 bytes,
    // 4,800 bytes are there and 80 records fit.
    if (reusing && reusing->length() >= length) {
        reusing->write(bytes, length);
        return {std::move(reusing), count};
    }
    auto buffer = device.makeBuffer(length);
    if (!buffer)
        return {};
    buffer->write(bytes, length);
    return {std::move(buffer), count};
}

} // namespace pallux
