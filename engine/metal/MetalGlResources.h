#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/metal/GlyphAtlas.h"
#include "engine/metal/GpuBuffer.h"
#include "engine/metal/MetalCommandBuffer.h"
#include "engine/metal/MetalDevice.h"

class QOffscreenSurface;

namespace pallux {

// A GL array buffer of a fixed length, written with glBufferSubData on the rendering thread.
class GlBuffer final : public GpuBuffer {
public:
    GlBuffer(std::shared_ptr<MetalDevice> device, GLuint name, size_t length)
        : device_(std::move(device)), name_(name), length_(length) {}
    ~GlBuffer() override;
    size_t length() const override { return length_; }
    void write(const void* bytes, size_t size) override;
    GLuint name() const { return name_; }

private:
    std::weak_ptr<MetalDevice> device_;
    GLuint name_;
    size_t length_;
};

class GlBufferDevice final : public GpuBufferDevice {
public:
    explicit GlBufferDevice(std::shared_ptr<MetalDevice> device) : device_(std::move(device)) {}
    std::shared_ptr<GpuBuffer> makeBuffer(size_t length) override;

private:
    std::shared_ptr<MetalDevice> device_;
};

// Atlas textures as GL_R8 or GL_RGBA8 (colour texels uploaded from BGRA bytes), read back with
// glGetTexImage when the atlas grows. A texture GL cannot allocate shows in glGetError.
class GlAtlasTextureFactory final : public AtlasTextureFactory {
public:
    explicit GlAtlasTextureFactory(std::shared_ptr<MetalDevice> device) : device_(std::move(device)) {}
    std::unique_ptr<AtlasTexture> makeTexture(GlyphAtlasFormat format, int64_t side) override;

private:
    std::shared_ptr<MetalDevice> device_;
};

// Completes frames when the GPU has finished them: each commit places a fence (and flushes, or a
// waiter on another context never sees it), and a thread with a context shared with the device's
// waits for the fences in order and runs the frames' handlers.
class GlFenceCompletion final : public FrameCompletionSource {
public:
    // Call on Qt's GUI thread (it makes the waiter's surface); the device's context current.
    explicit GlFenceCompletion(std::shared_ptr<MetalDevice> device);
    // Waits for the frames still committed, then stops the thread.
    ~GlFenceCompletion() override;

    void commit(std::shared_ptr<MetalCommandBuffer> buffer) override;

private:
    struct Pending {
        GLsync fence;
        std::shared_ptr<MetalCommandBuffer> buffer;
    };
    void run();

    std::shared_ptr<MetalDevice> device_;
    std::unique_ptr<QOffscreenSurface> surface_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> pending_;
    bool stopping_ = false;
    bool started_ = false;
    bool shared_ = false;
    std::thread thread_;
};

} // namespace pallux
