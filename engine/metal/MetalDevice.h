#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QOpenGLFunctions_3_3_Core>

class QOpenGLContext;
class QOffscreenSurface;

namespace pallux {

// The GPU the renderer draws with: an OpenGL 3.3 core context and the offscreen surface it is
// made current on. GL objects belong to this context and are deleted with it current on the
// thread that renders; objects dropped elsewhere (on the completion thread) wait in a queue for
// that thread.
class MetalDevice {
public:
    // A new 3.3 core context, sharing objects with `share` when given; none when the platform
    // cannot make one. Call on the thread that will render (with Qt's GUI thread for the surface).
    static std::shared_ptr<MetalDevice> create(QOpenGLContext* share = nullptr);
    // A device over a context someone else owns (a widget's or a window's), made current by
    // `makeCurrent`; none when the context is not 3.3 core or cannot be made current.
    static std::shared_ptr<MetalDevice> adopt(QOpenGLContext* context, std::function<bool()> makeCurrent);
    ~MetalDevice();
    MetalDevice(const MetalDevice&) = delete;
    MetalDevice& operator=(const MetalDevice&) = delete;

    QOpenGLContext* context() const { return context_; }
    QOffscreenSurface* surface() const { return surface_.get(); }
    QOpenGLFunctions_3_3_Core& gl() const { return *functions_; }
    // Makes the context current on the calling thread and deletes what other threads dropped.
    bool makeCurrent();
    int maxTextureSize() const { return maxTextureSize_; }

    // Queues a buffer or texture name for deletion on the rendering thread; any thread.
    void deleteBufferLater(GLuint name);
    void deleteTextureLater(GLuint name);
    // Deletes the queued names; the context must be current.
    void collectGarbage();

private:
    MetalDevice() = default;

    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLContext> ownedContext_;
    QOpenGLContext* context_ = nullptr;
    std::function<bool()> adoptedMakeCurrent_;
    QOpenGLFunctions_3_3_Core* functions_ = nullptr;
    int maxTextureSize_ = 0;
    std::mutex garbageMutex_;
    std::vector<GLuint> deadBuffers_;
    std::vector<GLuint> deadTextures_;
};

} // namespace pallux
