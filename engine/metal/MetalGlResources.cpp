/*
 * Implements the renderer's buffers, atlas textures and frame completion with OpenGL. The two
 * factories allocate on the device's current context and return null when GL reports an error. The
 * resources they make hold the device weakly and hand their names to its deletion queue when they
 * die. Frame completion runs a second thread: commit queues a fence with its command buffer, and
 * run waits on the fences in order, the two sharing a queue and flags under one mutex. If that
 * thread gets no context, commit waits itself.
 */
#include "engine/metal/MetalGlResources.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>

namespace pallux {

namespace {

class GlAtlasTexture final : public AtlasTexture {
public:
    GlAtlasTexture(std::shared_ptr<MetalDevice> device, GlyphAtlasFormat format, GLuint name, int64_t side)
        : device_(std::move(device)), format_(format), name_(name), side_(side) {}
    ~GlAtlasTexture() override {
        if (auto device = device_.lock())
            device->deleteTextureLater(name_);
    }
    int64_t side() const override { return side_; }
    unsigned glName() const override { return name_; }

    void replace(int64_t x, int64_t y, int64_t width, int64_t height, const uint8_t* texels) override {
        auto device = device_.lock();
        if (!device)
            return;
        auto& gl = device->gl();
        gl.glBindTexture(GL_TEXTURE_2D, name_);
        // Rows arrive tightly packed. With GL's default alignment of 4, a grayscale row 5 texels
        // wide would be read as 8 bytes and the glyph would shear.
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(x), GLint(y), GLsizei(width), GLsizei(height), pixelFormat(),
                           GL_UNSIGNED_BYTE, texels);
    }

    std::vector<uint8_t> readAll() const override {
        // glGetTexImage takes no size, so the vector must hold the whole level before the call;
        // with the device gone the result is all zeros.
        std::vector<uint8_t> texels(size_t(side_ * side_ * glyphAtlasBytesPerPixel(format_)));
        auto device = device_.lock();
        if (!device)
            return texels;
        auto& gl = device->gl();
        gl.glBindTexture(GL_TEXTURE_2D, name_);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.glGetTexImage(GL_TEXTURE_2D, 0, pixelFormat(), GL_UNSIGNED_BYTE, texels.data());
        return texels;
    }

    GLenum pixelFormat() const { return format_ == GlyphAtlasFormat::grayscale ? GL_RED : GL_BGRA; }

private:
    std::weak_ptr<MetalDevice> device_;
    GlyphAtlasFormat format_;
    GLuint name_;
    int64_t side_;
};

// Errors left over from earlier calls would be taken for this allocation's.
void clearErrors(QOpenGLFunctions_3_3_Core& gl) {
    // The bound keeps a context that reports errors without end from hanging the renderer.
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
}

} // namespace

// The last reference may drop on a thread without the context, so the name is queued, not deleted
// here.
GlBuffer::~GlBuffer() {
    if (auto device = device_.lock())
        device->deleteBufferLater(name_);
}

void GlBuffer::write(const void* bytes, size_t size) {
    auto device = device_.lock();
    if (!device || size == 0)
        return;
    auto& gl = device->gl();
    gl.glBindBuffer(GL_ARRAY_BUFFER, name_);
    // Clamped to the fixed length: 300 bytes written to a 256-byte buffer store the first 256.
    gl.glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(std::min(size, length_)), bytes);
}

std::shared_ptr<GpuBuffer> GlBufferDevice::makeBuffer(size_t length) {
    auto& gl = device_->gl();
    clearErrors(gl);
    GLuint name = 0;
    gl.glGenBuffers(1, &name);
    gl.glBindBuffer(GL_ARRAY_BUFFER, name);
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(length), nullptr, GL_DYNAMIC_DRAW);
    if (name == 0 || gl.glGetError() != GL_NO_ERROR) {
        if (name)
            gl.glDeleteBuffers(1, &name);
        return nullptr;
    }
    return std::make_shared<GlBuffer>(device_, name, length);
}

std::unique_ptr<AtlasTexture> GlAtlasTextureFactory::makeTexture(GlyphAtlasFormat format, int64_t side) {
    if (side <= 0 || side > device_->maxTextureSize())
        return nullptr;
    auto& gl = device_->gl();
    clearErrors(gl);
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    const bool gray = format == GlyphAtlasFormat::grayscale;
    gl.glTexImage2D(GL_TEXTURE_2D, 0, gray ? GL_R8 : GL_RGBA8, GLsizei(side), GLsizei(side), 0,
                    gray ? GL_RED : GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    // Just level 0 exists, and GL's default minifying filter expects mipmaps; without this limit
    // the texture would be incomplete under that filter.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    if (name == 0 || gl.glGetError() != GL_NO_ERROR) {
        if (name)
            gl.glDeleteTextures(1, &name);
        return nullptr;
    }
    return std::make_unique<GlAtlasTexture>(device_, format, name, side);
}

GlFenceCompletion::GlFenceCompletion(std::shared_ptr<MetalDevice> device) : device_(std::move(device)) {
    surface_ = std::make_unique<QOffscreenSurface>();
    surface_->setFormat(device_->context()->format());
    surface_->create();
    thread_ = std::thread([this] { run(); });
    // Waits until run has settled shared_, so the first commit already knows which path to take.
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return started_; });
}

GlFenceCompletion::~GlFenceCompletion() {
    {
        std::lock_guard guard(mutex_);
        // Stopping does not discard work: run leaves its loop only once pending_ is empty, and the
        // join keeps the members alive until then.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void GlFenceCompletion::commit(std::shared_ptr<MetalCommandBuffer> buffer) {
    auto& gl = device_->gl();
    GLsync fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.glFlush();
    bool shared;
    {
        std::lock_guard guard(mutex_);
        shared = shared_;
        if (shared)
            pending_.push_back({fence, std::move(buffer)});
    }
    if (shared) {
        wake_.notify_all();
        return;
    }
    // No waiting context could be made: wait here, which costs the frame its overlap but keeps
    // every completion.
    gl.glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(10'000'000'000));
    // Reached after the fence signals or ten seconds pass; the buffer completes either way, on the
    // calling thread.
    gl.glDeleteSync(fence);
    buffer->complete();
}

void GlFenceCompletion::run() {
    // The waiter's context lives and dies on this thread.
    QSurfaceFormat format = device_->context()->format();
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    context->setShareContext(device_->context());
    QOpenGLFunctions_3_3_Core* gl = nullptr;
    if (context->create() && context->makeCurrent(surface_.get())) {
        gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context.get());
        if (gl && !gl->initializeOpenGLFunctions())
            gl = nullptr;
    }
    {
        std::lock_guard guard(mutex_);
        // Set on failure too, or the constructor would wait forever.
        started_ = true;
        shared_ = gl != nullptr;
    }
    wake_.notify_all();
    if (!gl)
        return;
    for (;;) {
        Pending next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            // Woken with nothing queued means stopping_ is set.
            if (pending_.empty())
                break;
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        // The mutex is free during this wait, so commit can keep queueing. Each try lasts a tenth
        // of a second, and a result other than a timeout, a failed wait included, ends it so the
        // frame still completes.
        for (;;) {
            const GLenum status = gl->glClientWaitSync(next.fence, 0, GLuint64(100'000'000));
            if (status != GL_TIMEOUT_EXPIRED)
                break;
        }
        gl->glDeleteSync(next.fence);
        next.buffer->complete();
    }
    context->doneCurrent();
}

} // namespace pallux
