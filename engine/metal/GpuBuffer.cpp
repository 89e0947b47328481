/*
 * Backs buffers with ordinary vectors: a write is cut to the buffer's length, and a request over
 * the limit returns null uncounted.
 */
#include "engine/metal/GpuBuffer.h"

#include <cstring>

namespace pallux {

void HostBuffer::write(const void* bytes, size_t size) {
    if (size > 0)
        std::memcpy(bytes_.data(), bytes, std::min(size, bytes_.size()));
}

std::shared_ptr<GpuBuffer> HostBufferDevice::makeBuffer(size_t length) {
    if (length > limit_)
        return nullptr;
    ++made_;
    return std::make_shared<HostBuffer>(length);
}

} // namespace pallux
