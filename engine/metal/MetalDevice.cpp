/*
 * Wraps an OpenGL 3.3 context, either its own with an offscreen surface or one adopted from an
 * owner. Both factories return a device whose context is current and whose functions are resolved,
 * or null. Buffer and texture names are not deleted at once but queued under a mutex, and
 * makeCurrent() deletes them when the context is ready for GL calls.
 */
#include "engine/metal/MetalDevice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>

namespace pallux {

std::shared_ptr<MetalDevice> MetalDevice::create(QOpenGLContext* share) {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    std::shared_ptr<MetalDevice> device(new MetalDevice);
    device->ownedContext_ = std::make_unique<QOpenGLContext>();
    device->context_ = device->ownedContext_.get();
    device->context_->setFormat(format);
    if (share)
        device->context_->setShareContext(share);
    if (!device->context_->create())
        return nullptr;
    // The driver may give another version than the one asked for, so the result is checked: 3.2 is
    // refused, 3.3 and 4.0 pass.
    const QSurfaceFormat made = device->context_->format();
    if (made.majorVersion() < 3 || (made.majorVersion() == 3 && made.minorVersion() < 3))
        return nullptr;
    device->surface_ = std::make_unique<QOffscreenSurface>();
    // Uses the format the context really got, so that the two are compatible.
    device->surface_->setFormat(made);
    device->surface_->create();
    if (!device->surface_->isValid() || !device->context_->makeCurrent(device->surface_.get()))
        return nullptr;
    device->functions_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(device->context_);
    if (!device->functions_ || !device->functions_->initializeOpenGLFunctions())
        return nullptr;
    device->functions_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &device->maxTextureSize_);
    return device;
}

std::shared_ptr<MetalDevice> MetalDevice::adopt(QOpenGLContext* context, std::function<bool()> makeCurrent) {
    if (!context || !makeCurrent)
        return nullptr;
    const QSurfaceFormat made = context->format();
    if (made.majorVersion() < 3 || (made.majorVersion() == 3 && made.minorVersion() < 3) ||
        made.profile() != QSurfaceFormat::CoreProfile)
        return nullptr;
    std::shared_ptr<MetalDevice> device(new MetalDevice);
    device->context_ = context;
    device->adoptedMakeCurrent_ = std::move(makeCurrent);
    // Loading the functions and reading the texture limit below both need the context current.
    if (!device->adoptedMakeCurrent_())
        return nullptr;
    device->functions_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context);
    if (!device->functions_ || !device->functions_->initializeOpenGLFunctions())
        return nullptr;
    device->functions_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &device->maxTextureSize_);
    return device;
}

MetalDevice::~MetalDevice() {
    if (adoptedMakeCurrent_) {
        // The owner's context may be gone already; names still queued die with it.
        return;
    }
    if (context_ && surface_ && context_->makeCurrent(surface_.get())) {
        collectGarbage();
        // Leaves no context current on this thread, even if another one was before.
        context_->doneCurrent();
    }
}

bool MetalDevice::makeCurrent() {
    // On failure the queued names stay for the next successful call.
    if (adoptedMakeCurrent_ ? !adoptedMakeCurrent_() : !context_->makeCurrent(surface_.get()))
        return false;
    collectGarbage();
    return true;
}

void MetalDevice::deleteBufferLater(GLuint name) {
    std::lock_guard guard(garbageMutex_);
    deadBuffers_.push_back(name);
}

void MetalDevice::deleteTextureLater(GLuint name) {
    std::lock_guard guard(garbageMutex_);
    deadTextures_.push_back(name);
}

void MetalDevice::collectGarbage() {
    std::vector<GLuint> buffers;
    std::vector<GLuint> textures;
    {
        // The lock covers only the swap, so a thread that queues a name doesn't wait for the GL
        // calls. Those need this device's context current.
        std::lock_guard guard(garbageMutex_);
        buffers.swap(deadBuffers_);
        textures.swap(deadTextures_);
    }
    if (!buffers.empty())
        functions_->glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
    if (!textures.empty())
        functions_->glDeleteTextures(GLsizei(textures.size()), textures.data());
}

} // namespace pallux
