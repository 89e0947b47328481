#pragma once

#include <cstdint>
#include <memory>

#include <QImage>

#include "engine/metal/MetalDevice.h"

namespace pallux {

// One drawable the renderer draws a frame into: a GL framebuffer of the device's context and its
// size in pixels. GL's framebuffer is bottom-left, y up, like the renderer's pixel space.
struct FrameDrawable {
    GLuint framebuffer = 0;
    int64_t width = 0;
    int64_t height = 0;
};
using MetalDrawableFrame = FrameDrawable;

// The drawable's pixels, top row first, as premultiplied RGBA; the device must be current.
QImage readDrawablePixels(MetalDevice& device, const FrameDrawable& drawable);

// What the renderer draws into. This base is an offscreen framebuffer object of a given size,
// with an RGBA8 colour texture; the on-screen targets (a GL widget, a GL window drawn by a render
// thread) override the drawable and display operations. `renderDevice` is the context it is
// drawn with; the renderer sets it when the target has none.
class MetalRenderTarget {
public:
    MetalRenderTarget(int64_t width, int64_t height, std::shared_ptr<MetalDevice> device = {});
    virtual ~MetalRenderTarget();
    MetalRenderTarget(const MetalRenderTarget&) = delete;
    MetalRenderTarget& operator=(const MetalRenderTarget&) = delete;

    std::shared_ptr<MetalDevice> renderDevice;

    // Sets the pixel size; the framebuffer is made again at the next acquire.
    void resize(int64_t width, int64_t height);
    // The drawable, made with the device current when needed; none for a zero size or without a
    // device.
    virtual FrameDrawable* acquireDrawableFrame();
    // Shows a drawn frame; the renderer calls it after drawing into an acquired drawable.
    virtual void presentDrawable(FrameDrawable&) {}
    // True when the target does not draw by itself and the renderer must be called for a frame.
    virtual bool needsExternalDrawCall() const { return true; }
    // Asks the target to show a new frame.
    virtual void requestDisplay() {}
    // The drawn pixels, top row first (converted from GL's bottom-up rows), as premultiplied RGBA.
    QImage readPixels();

private:
    void release();

    int64_t width_;
    int64_t height_;
    GLuint colorTexture_ = 0;
    FrameDrawable drawable_;
};

} // namespace pallux
