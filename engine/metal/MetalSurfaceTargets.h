#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>

#include <QOpenGLWidget>
#include <QWindow>

#include "engine/frame/FrameGeometry.h"
#include "engine/metal/MetalRenderTarget.h"
#include "platform/sync/Locked.h"

class QOpenGLContext;

namespace pallux {

// What the render thread knows of a surface: the view's bounds (points), the drawable's size
// (pixels) and the scale between them, as last published by the GUI thread.
struct MetalSurfaceGeometry {
    FrameRect bounds;
    FrameSize drawableSize;
    double contentsScale = 1;
    bool operator==(const MetalSurfaceGeometry&) const = default;
};

// The GL format both surfaces ask for: 3.3 core, and no vertical sync (the frame driver paces).
QSurfaceFormat metalSurfaceFormat();

// A GL widget drawn on the GUI thread: Qt asks it to paint (paintGL), and the draw handler renders
// into the widget's framebuffer. It composes with the widgets around it.
class MetalWidgetTarget final : public QOpenGLWidget, public MetalRenderTarget {
public:
    explicit MetalWidgetTarget(QWidget* parent = nullptr);
    ~MetalWidgetTarget() override;
    using QOpenGLWidget::resize;

    // Runs inside paintGL with the widget's context current.
    std::function<void()> onDraw;
    // The widget's context is about to go (the widget moved to another top-level window), and is
    // current: a renderer made over it must go now, while its GL objects can still be deleted.
    std::function<void()> onContextLost;

    // The widget's framebuffer, sized in device pixels; valid while the context is current (in
    // paintGL, or after makeCurrent).
    FrameDrawable* acquireDrawableFrame() override;
    bool needsExternalDrawCall() const override { return false; }
    void requestDisplay() override { update(); }
    // The context made for the widget (it is made when the widget is first shown, or at once
    // here); false when the platform has no 3.3 core context.
    bool ensureDevice();
    MetalSurfaceGeometry geometryNow() const;
    // Draws a frame into the widget's framebuffer now, outside Qt's paint, and asks the window to
    // show it; false when the widget has no context or is hidden.
    bool drawNow();

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int, int) override {}

private:
    FrameDrawable drawable_;
    // Counts the contexts Qt made for the widget: a device stays with the one it adopted.
    uint64_t contextGeneration_ = 0;
    QMetaObject::Connection contextLost_;
};

// The layer surface's drawables as a render thread takes them: the window's context made current
// on the calling thread, sized by the published geometry.
class TerminalMetalLayerRenderSurface {
public:
    TerminalMetalLayerRenderSurface(QWindow& window, QOpenGLContext& context);

    // None, without touching the context, while the published drawable size is not positive.
    FrameDrawable* acquireDrawableFrame();
    void present();
    // Leaves the context current nowhere and without a thread, so the next user (the render
    // thread, or the GUI thread drawing a frame at once) can take it.
    void releaseContext();
    // Makes the context current on the calling thread, taking it over from no thread.
    bool makeCurrent();

    void publish(const MetalSurfaceGeometry& geometry);
    MetalSurfaceGeometry publishedGeometry();
    // How often the context was made current and the geometry published, for tests.
    int64_t makeCurrentCount();
    int64_t publishCount();

private:
    QWindow& window_;
    QOpenGLContext& context_;
    platform::Locked<MetalSurfaceGeometry> published_;
    std::mutex contextLock_;
    int64_t makeCurrentCount_ = 0;
    std::atomic<int64_t> publishCount_ = 0;
    FrameDrawable drawable_;
};

// A GL window drawn by a render thread of its own. Qt stacks its container above its sibling
// widgets as an opaque box, so the widgets that must show over the terminal become native windows
// and are raised above it.
class TerminalMetalLayerView final : public QWindow, public MetalRenderTarget {
public:
    TerminalMetalLayerView();
    ~TerminalMetalLayerView() override;
    using QWindow::resize;

    // Runs on the GUI thread when the window wants a new frame (resize, scale change, exposure).
    std::function<void()> onNeedsDisplay;
    // A fixed scale in place of the screen's; a new screen then changes nothing.
    std::optional<double> scaleOverride;

    // The widget that holds the window in a widget tree.
    QWidget* makeContainer(QWidget* parent);
    QWidget* container() const { return container_; }

    // The context and the device over it; false when the platform has no 3.3 core context.
    bool ensureDevice();
    TerminalMetalLayerRenderSurface* detachedRenderSurface() { return surface_.get(); }

    FrameDrawable* acquireDrawableFrame() override;
    void presentDrawable(FrameDrawable&) override;
    bool needsExternalDrawCall() const override { return true; }
    void requestDisplay() override;

    // Pixels per point; a scale that is not above 0, or equal to the current one, changes nothing.
    void setRenderContentsScale(double scale);
    double renderContentsScale() const { return contentsScale_; }
    // Sets the drawable size when both sides are above 0 and it differs; publishes in any case.
    void setRenderDrawableSize(FrameSize size);
    FrameSize renderDrawableSize() const { return drawableSize_; }
    // Republishes the geometry from the view's size and the scale.
    void updateDrawableSize();
    // The container's size, or the window's outside a widget tree (points).
    FrameSize boundsSize() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;

private:
    void publishGeometry();
    void needsDisplay();

    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<TerminalMetalLayerRenderSurface> surface_;
    QWidget* container_ = nullptr;
    double contentsScale_ = 1;
    FrameSize drawableSize_;
};

} // namespace pallux
