/*
 * Makes GL textures from row pictures and kitty images and keeps them until their source changes
 * or goes away. A request looks in its map first; on a miss the pixels become premultiplied RGBA
 * with the bottom row first, their byte count is checked and they are uploaded. A failed upload is
 * not remembered, so the next request tries again. Entries that are not asked for again leave
 * through `prune`, which needs the current snapshot.
 */
#include "engine/metal/MetalImageTextures.h"

#include <QImage>

#include "engine/frame/SnapshotImage.h"
#include "engine/frame_qt/TerminalViewQtImage.h"

namespace pallux {

bool isWholeRGBAImage(int64_t width, int64_t height, size_t byteCount) {
    if (width <= 0 || height <= 0)
        return false;
    int64_t pixels = 0;
    int64_t bytes = 0;
    // Both products are checked, since the first can fit where the second does not: 2^31 x 2^31 is
    // 2^62, but four times that is 2^64.
    if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, int64_t(4), &bytes))
        return false;
    return uint64_t(bytes) == byteCount;
}

std::vector<uint8_t> kittyPremultipliedRGBA(std::span<const uint8_t> rgba, std::optional<int64_t> width,
                                            std::optional<int64_t> height, bool flipVertically) {
    const bool flip = flipVertically && width && height && *width > 0 && *height > 1 &&
                      isWholeRGBAImage(*width, *height, rgba.size());
    // Without a flip the output starts as a copy, so a partial pixel at the end survives. With a
    // flip the buffer is a whole number of pixels and the loop writes all of it.
    std::vector<uint8_t> out = flip ? std::vector<uint8_t>(rgba.size()) : std::vector<uint8_t>(rgba.begin(), rgba.end());
    if (rgba.size() < 4)
        return out;
    const size_t rowBytes = flip ? size_t(*width) * 4 : 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        size_t to = i;
        if (flip) {
            const size_t row = i / rowBytes;
            // In a 2 x 2 image a row has 8 bytes, so the pixel at byte 4 of row 0 goes to (2 - 1 -
            // 0) x 8 + 4 = 12.
            to = (size_t(*height) - 1 - row) * rowBytes + (i - row * rowBytes);
        }
        const unsigned a = rgba[i + 3];
        // Adding 127 before dividing rounds to the nearest value: 200 at alpha 64 gives 12927 /
        // 255 = 50.
        for (size_t c = 0; c < 3; ++c)
            out[to + c] = uint8_t((rgba[i + c] * a + 127) / 255);
        out[to + 3] = uint8_t(a);
    }
    return out;
}

MetalImageTextures::~MetalImageTextures() {
    for (auto& [key, entry] : rowPictures_)
        release(entry.texture);
    for (auto& [id, entry] : kitty_)
        release(entry.second);
}

void MetalImageTextures::release(unsigned texture) {
    if (texture && device_)
        device_->deleteTextureLater(texture);
}

unsigned MetalImageTextures::upload(int64_t width, int64_t height, const uint8_t* pixels) {
    // The size limit is checked before the casts to `GLsizei`, so a 64-bit size cannot be cut down
    // to a smaller one.
    if (!device_ || width <= 0 || height <= 0 || width > device_->maxTextureSize() ||
        height > device_->maxTextureSize())
        return 0;
    auto& gl = device_->gl();
    GLuint texture = 0;
    gl.glGenTextures(1, &texture);
    if (!texture)
        return 0;
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    pixels);
    // The default minifying filter expects mipmaps; with just level 0 uploaded the texture would
    // be incomplete and could not be sampled.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    // A texture the driver could not allocate shows only here.
    if (gl.glGetError() != GL_NO_ERROR) {
        gl.glDeleteTextures(1, &texture);
        return 0;
    }
    return texture;
}

unsigned MetalImageTextures::rowPictureTexture(const SnapshotImage& image) {
    const auto& picture = image.image();
    if (!picture)
        return 0;
    if (auto found = rowPictures_.find(picture.get()); found != rowPictures_.end()) {
        // The map is keyed by address, and a new picture can be allocated where a dead one was. An
        // expired entry under this address therefore belongs to another picture and must not be
        // returned.
        if (!found->second.picture.expired())
            return found->second.texture;
        release(found->second.texture);
        rowPictures_.erase(found);
    }
    const auto* qt = dynamic_cast<const TerminalViewQtImage*>(picture.get());
    if (!qt || qt->image().isNull())
        return 0;
    // Row 0 of the texture is the picture's bottom row, as GL counts t upward.
    const QImage pixels = qt->image().convertToFormat(QImage::Format_RGBA8888_Premultiplied).mirrored(false, true);
    // The upload reads rows without gaps, so a scan line with padding would shift each row after
    // the first.
    if (pixels.isNull() || pixels.bytesPerLine() != pixels.width() * 4 ||
        !isWholeRGBAImage(pixels.width(), pixels.height(), size_t(pixels.sizeInBytes())))
        return 0;
    const unsigned texture = upload(pixels.width(), pixels.height(), pixels.constBits());
    if (texture)
        rowPictures_[picture.get()] = {picture, texture};
    return texture;
}

unsigned MetalImageTextures::kittyTexture(uint32_t imageId, const KittyGraphicsRenderSnapshot& snapshot) {
    const auto image = snapshot.imagesById.find(imageId);
    if (image == snapshot.imagesById.end() || !image->second.rgba)
        return 0;
    const KittyGraphicsRenderImage& source = image->second;
    // The pixels themselves are not compared: new content of the same size is noticed through the
    // low 32 bits of its generation.
    const KittySignature signature{source.width, source.height, source.rgba->size(),
                                   uint32_t(source.contentGeneration & 0xFFFFFFFFu)};
    if (auto cached = kitty_.find(imageId); cached != kitty_.end()) {
        if (cached->second.first == signature)
            return cached->second.second;
        // The old texture goes before the new pixels are checked, so an image whose new data is
        // unusable yields 0 and not its earlier picture.
        release(cached->second.second);
        kitty_.erase(cached);
    }
    // A byte count that does not match the size gives no texture: nothing past the pixels is read.
    if (!isWholeRGBAImage(source.width, source.height, source.rgba->size()))
        return 0;
    const std::vector<uint8_t> pixels = kittyPremultipliedRGBA(*source.rgba, source.width, source.height, true);
    const unsigned texture = upload(source.width, source.height, pixels.data());
    if (texture)
        kitty_[imageId] = {signature, texture};
    return texture;
}

void MetalImageTextures::prune(const KittyGraphicsRenderSnapshot& snapshot) {
    for (auto it = rowPictures_.begin(); it != rowPictures_.end();) {
        if (it->second.picture.expired()) {
            release(it->second.texture);
            it = rowPictures_.erase(it);
        } else {
            ++it;
        }
    }
    // An id missing from the snapshot loses its texture at once; if it comes back later, it is
    // uploaded again.
    for (auto it = kitty_.begin(); it != kitty_.end();) {
        if (!snapshot.imagesById.contains(it->first)) {
            release(it->second.second);
            it = kitty_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace pallux
