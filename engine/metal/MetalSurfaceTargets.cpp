#include "engine/metal/MetalSurfaceTargets.h"

#include <algorithm>
#include <cmath>

#include <QOpenGLContext>
#include <QResizeEvent>
#include <QThread>
#include <QWidget>

namespace pallux {

QSurfaceFormat metalSurfaceFormat() {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setAlphaBufferSize(8);
    format.setSwapInterval(0);
    return format;
}

// ---- The widget

MetalWidgetTarget::MetalWidgetTarget(QWidget* parent) : QOpenGLWidget(parent), MetalRenderTarget(0, 0) {
    setFormat(metalSurfaceFormat());
}

MetalWidgetTarget::~MetalWidgetTarget() {
    // The context dies in the base widget's destructor, when this part is already gone: its loss is
    // handled here, while the context can still be made current, and nothing is left connected that
    // would reach into this object afterwards.
    QObject::disconnect(contextLost_);
    if (context() && onContextLost) {
        makeCurrent();
        onContextLost();
        doneCurrent();
    }
    // The renderer's device borrows this widget's context, which goes with the widget.
    renderDevice.reset();
}

bool MetalWidgetTarget::ensureDevice() {
    if (renderDevice)
        return true;
    // Qt makes the widget's context when the widget is first shown in a window; grabbing a frame
    // makes it at once, so the renderer can be made before the view shows.
    if (!context())
        grabFramebuffer();
    return renderDevice != nullptr;
}

void MetalWidgetTarget::initializeGL() {
    QOpenGLContext* ctx = context();
    if (!ctx)
        return;
    const uint64_t generation = ++contextGeneration_;
    // A renderer made over an earlier context must not draw into, or delete names of, this one.
    renderDevice = MetalDevice::adopt(ctx, [this, generation] {
        if (generation != contextGeneration_ || !context())
            return false;
        makeCurrent();
        return QOpenGLContext::currentContext() == context();
    });
    // The widget can still make the dying context current here, so what was made in it can go.
    QObject::disconnect(contextLost_);
    contextLost_ = QObject::connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this, [this, generation] {
        if (generation != contextGeneration_)
            return;
        if (onContextLost)
            onContextLost();
        renderDevice.reset();
        ++contextGeneration_;
    });
}

MetalSurfaceGeometry MetalWidgetTarget::geometryNow() const {
    const double scale = devicePixelRatioF();
    return {FrameRect{0, 0, double(width()), double(height())},
            FrameSize{std::round(width() * scale), std::round(height() * scale)}, scale};
}

FrameDrawable* MetalWidgetTarget::acquireDrawableFrame() {
    if (!context() || QOpenGLContext::currentContext() != context())
        return nullptr;
    const MetalSurfaceGeometry geometry = geometryNow();
    if (!(geometry.drawableSize.width > 0) || !(geometry.drawableSize.height > 0))
        return nullptr;
    drawable_ = {defaultFramebufferObject(), int64_t(geometry.drawableSize.width),
                 int64_t(geometry.drawableSize.height)};
    return &drawable_;
}

bool MetalWidgetTarget::drawNow() {
    // A repaint() cannot stand in for this: Qt defers a widget's repaint that comes within one
    // refresh of the window's last composition to the next update, and it then draws nothing now.
    if (!onDraw || !context() || !isVisible())
        return false;
    makeCurrent();
    if (QOpenGLContext::currentContext() != context())
        return false;
    onDraw();
    doneCurrent();
    // The window shows the widget's framebuffer at its next composition; the paint that comes
    // with it draws the same frame again, as Qt does not keep the framebuffer between paints.
    update();
    return true;
}

void MetalWidgetTarget::paintGL() {
    if (onDraw)
        onDraw();
}

// ---- The layer surface

TerminalMetalLayerRenderSurface::TerminalMetalLayerRenderSurface(QWindow& window, QOpenGLContext& context)
    : window_(window), context_(context) {}

void TerminalMetalLayerRenderSurface::publish(const MetalSurfaceGeometry& geometry) {
    published_.withLock([&](MetalSurfaceGeometry& value) { value = geometry; });
    ++publishCount_;
}

int64_t TerminalMetalLayerRenderSurface::publishCount() { return publishCount_.load(); }

MetalSurfaceGeometry TerminalMetalLayerRenderSurface::publishedGeometry() {
    return published_.withLock([](MetalSurfaceGeometry& value) { return value; });
}

int64_t TerminalMetalLayerRenderSurface::makeCurrentCount() {
    std::lock_guard guard(contextLock_);
    return makeCurrentCount_;
}

bool TerminalMetalLayerRenderSurface::makeCurrent() {
    std::lock_guard guard(contextLock_);
    QThread* here = QThread::currentThread();
    if (context_.thread() != here) {
        // Only a context no thread holds can be taken; its last user let it go.
        if (context_.thread() != nullptr)
            return false;
        context_.moveToThread(here);
    }
    ++makeCurrentCount_;
    return context_.makeCurrent(&window_);
}

void TerminalMetalLayerRenderSurface::releaseContext() {
    std::lock_guard guard(contextLock_);
    if (context_.thread() != QThread::currentThread())
        return;
    if (QOpenGLContext::currentContext() == &context_)
        context_.doneCurrent();
    context_.moveToThread(nullptr);
}

FrameDrawable* TerminalMetalLayerRenderSurface::acquireDrawableFrame() {
    const MetalSurfaceGeometry geometry = publishedGeometry();
    if (!(geometry.drawableSize.width > 0) || !(geometry.drawableSize.height > 0))
        return nullptr;
    if (!makeCurrent())
        return nullptr;
    drawable_ = {context_.defaultFramebufferObject(), int64_t(geometry.drawableSize.width),
                 int64_t(geometry.drawableSize.height)};
    return &drawable_;
}

void TerminalMetalLayerRenderSurface::present() {
    if (QOpenGLContext::currentContext() == &context_)
        context_.swapBuffers(&window_);
}

// ---- The layer view

TerminalMetalLayerView::TerminalMetalLayerView() : MetalRenderTarget(0, 0) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(metalSurfaceFormat());
    QObject::connect(this, &QWindow::screenChanged, this, [this] {
        if (!scaleOverride)
            setRenderContentsScale(std::max(1.0, devicePixelRatio()));
        needsDisplay();
    });
}

TerminalMetalLayerView::~TerminalMetalLayerView() {
    renderDevice.reset();
    if (surface_)
        surface_->makeCurrent();
    surface_.reset();
    context_.reset();
}

QWidget* TerminalMetalLayerView::makeContainer(QWidget* parent) {
    if (!container_)
        container_ = QWidget::createWindowContainer(this, parent);
    return container_;
}

bool TerminalMetalLayerView::ensureDevice() {
    if (renderDevice)
        return true;
    if (!handle()) {
        // The native window is made at the container's size: the GL driver sizes the window's
        // buffers when the context is first made current there, and keeps that size until a swap.
        if (container_ && !container_->size().isEmpty())
            resize(container_->size());
        create();
    }
    if (!context_) {
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(requestedFormat());
        if (!context->create())
            return false;
        context_ = std::move(context);
        surface_ = std::make_unique<TerminalMetalLayerRenderSurface>(*this, *context_);
        updateDrawableSize();
    }
    renderDevice = MetalDevice::adopt(context_.get(), [surface = surface_.get()] { return surface->makeCurrent(); });
    return renderDevice != nullptr;
}

FrameDrawable* TerminalMetalLayerView::acquireDrawableFrame() {
    return surface_ ? surface_->acquireDrawableFrame() : nullptr;
}

void TerminalMetalLayerView::presentDrawable(FrameDrawable&) {
    if (surface_)
        surface_->present();
}

void TerminalMetalLayerView::requestDisplay() {
    if (onNeedsDisplay)
        onNeedsDisplay();
}

void TerminalMetalLayerView::needsDisplay() { requestDisplay(); }

FrameSize TerminalMetalLayerView::boundsSize() const {
    // In a widget tree the container's size is the view's; the window follows it later.
    const QSize size = container_ ? container_->size() : QWindow::size();
    return {double(size.width()), double(size.height())};
}

void TerminalMetalLayerView::publishGeometry() {
    if (!surface_)
        return;
    const FrameSize bounds = boundsSize();
    surface_->publish({FrameRect{0, 0, bounds.width, bounds.height}, drawableSize_, contentsScale_});
}

void TerminalMetalLayerView::updateDrawableSize() {
    const double scale = contentsScale_;
    const FrameSize bounds = boundsSize();
    const double w = scale * bounds.width;
    const double h = scale * bounds.height;
    if (scale > 0 && w > 0 && h > 0) {
        const FrameSize size{std::round(w), std::round(h)};
        if (!(size == drawableSize_))
            drawableSize_ = size;
    } else {
        drawableSize_ = {};
    }
    publishGeometry();
}

void TerminalMetalLayerView::setRenderContentsScale(double scale) {
    if (!(scale > 0) || scale == contentsScale_)
        return;
    contentsScale_ = scale;
    updateDrawableSize();
}

void TerminalMetalLayerView::setRenderDrawableSize(FrameSize size) {
    if (size.width > 0 && size.height > 0 && !(size == drawableSize_))
        drawableSize_ = size;
    publishGeometry();
}

void TerminalMetalLayerView::resizeEvent(QResizeEvent* event) {
    QWindow::resizeEvent(event);
    updateDrawableSize();
    needsDisplay();
}

void TerminalMetalLayerView::exposeEvent(QExposeEvent* event) {
    QWindow::exposeEvent(event);
    if (isExposed())
        needsDisplay();
}

} // namespace pallux
