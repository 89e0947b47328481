/*
 * Keeps one offscreen framebuffer and its colour texture, made at the first acquire and reused
 * until a size change or destruction releases them. The stored drawable doubles as the cache: a
 * nonzero framebuffer name means it can be handed out again. Releasing and reading back make the
 * device current themselves, while acquiring relies on the caller having done so.
 */
#include "engine/metal/MetalRenderTarget.h"

namespace pallux {

MetalRenderTarget::MetalRenderTarget(int64_t width, int64_t height, std::shared_ptr<MetalDevice> device)
    : renderDevice(std::move(device)), width_(width), height_(height) {}

MetalRenderTarget::~MetalRenderTarget() { release(); }

void MetalRenderTarget::release() {
    if (!renderDevice || (!drawable_.framebuffer && !colorTexture_))
        return;
    // A framebuffer object belongs to the context that made it alone.
    if (!renderDevice->makeCurrent())
        return;
    auto& gl = renderDevice->gl();
    if (drawable_.framebuffer)
        gl.glDeleteFramebuffers(1, &drawable_.framebuffer);
    if (colorTexture_)
        gl.glDeleteTextures(1, &colorTexture_);
    // Zeroed names make a second release do nothing and the next acquire build afresh.
    drawable_ = {};
    colorTexture_ = 0;
}

void MetalRenderTarget::resize(int64_t width, int64_t height) {
    // An unchanged size keeps the existing framebuffer and its pixels.
    if (width == width_ && height == height_)
        return;
    release();
    width_ = width;
    height_ = height;
}

FrameDrawable* MetalRenderTarget::acquireDrawableFrame() {
    if (!renderDevice || width_ <= 0 || height_ <= 0)
        return nullptr;
    if (drawable_.framebuffer)
        return &drawable_;
    auto& gl = renderDevice->gl();
    gl.glGenTextures(1, &colorTexture_);
    gl.glBindTexture(GL_TEXTURE_2D, colorTexture_);
    // The null pointer allocates storage without filling it, so the contents are undefined until
    // something is drawn.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width_), GLsizei(height_), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    nullptr);
    // GL's default minifying filter expects mipmaps; this texture has level 0 alone and would be
    // incomplete for sampling with it.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GLuint framebuffer = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture_, 0);
    const bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Stored before the completeness result is acted on, because `release` finds the framebuffer
    // to delete through this member.
    drawable_ = {framebuffer, width_, height_};
    if (!complete) {
        release();
        return nullptr;
    }
    return &drawable_;
}

QImage MetalRenderTarget::readPixels() {
    if (!drawable_.framebuffer || !renderDevice || !renderDevice->makeCurrent())
        return {};
    return readDrawablePixels(*renderDevice, drawable_);
}

QImage readDrawablePixels(MetalDevice& device, const FrameDrawable& drawable) {
    auto& gl = device.gl();
    QImage image(int(drawable.width), int(drawable.height), QImage::Format_RGBA8888_Premultiplied);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, drawable.framebuffer);
    // Rows are written without padding, matching the image's width x 4 bytes: 3 pixels take 12
    // bytes, where an alignment of 8 would step by 16.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, GLsizei(drawable.width), GLsizei(drawable.height), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // GL delivers the bottom row first, so the image is flipped vertically only; columns keep
    // their order.
    return image.mirrored(false, true);
}

} // namespace pallux
