#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pallux {

// A block of GPU-visible memory of a fixed length that the CPU fills before a frame reads it.
class GpuBuffer {
public:
    virtual ~GpuBuffer() = default;
    virtual size_t length() const = 0;
    // Copies `size` bytes to the start of the buffer; `size` never exceeds the length.
    virtual void write(const void* bytes, size_t size) = 0;
};

// Makes buffers; none when the memory cannot be had.
class GpuBufferDevice {
public:
    virtual ~GpuBufferDevice() = default;
    virtual std::shared_ptr<GpuBuffer> makeBuffer(size_t length) = 0;
};

// Buffers in ordinary memory: what the pool and the row buffers run over where no GPU is needed.
class HostBuffer final : public GpuBuffer {
public:
    explicit HostBuffer(size_t length) : bytes_(length) {}
    size_t length() const override { return bytes_.size(); }
    void write(const void* bytes, size_t size) override;
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

class HostBufferDevice final : public GpuBufferDevice {
public:
    // Buffers longer than `limit` bytes cannot be made.
    explicit HostBufferDevice(size_t limit = SIZE_MAX) : limit_(limit) {}
    std::shared_ptr<GpuBuffer> makeBuffer(size_t length) override;
    int64_t buffersMade() const { return made_; }

private:
    size_t limit_;
    int64_t made_ = 0;
};

} // namespace pallux
