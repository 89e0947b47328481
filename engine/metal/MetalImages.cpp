/*
 * Turns row pictures and kitty images into cached textures, and rectangles into clipped triangles
 * that draw them. For textures, a lookup that misses converts the pixels, uploads them and
 * remembers the name if that worked. For geometry, a placement and a cell give the visible part of
 * an image with its texture rectangle, `imageDraw` scales, doubles and clips such a pair into six
 * vertices, and those are then copied into GPU buffers. Texture rows are stored bottom first, so v
 * grows upward together with y.
 */
#include "engine/metal/MetalImages.h"

#include <QImage>

#include <algorithm>
#include <cstring>

#include "engine/frame/KittyPlacementGeometry.h"
#include "engine/frame/SnapshotImage.h"
#include "engine/frame_qt/TerminalViewQtImage.h"
#include "engine/metal/MetalDevice.h"

namespace pallux {

namespace {

using Mode = BufferLine::RenderLineMode;

// The only pixel kind kitty images reach the renderer in.
constexpr uint8_t rgbaKind = 1;

// Rectangles that do not overlap give a size of 0 and never a negative one: 0 to 10 against 10 to
// 20 has width 0. Callers can then rely on `isEmpty`.
FrameRect intersection(const FrameRect& a, const FrameRect& b) {
    const double x0 = std::max(a.minX(), b.minX()), x1 = std::min(a.maxX(), b.maxX());
    const double y0 = std::max(a.minY(), b.minY()), y1 = std::min(a.maxY(), b.maxY());
    return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

} // namespace

std::vector<uint8_t> kittyPremultipliedRGBA(std::span<const uint8_t> rgba, std::optional<int64_t> width,
                                            std::optional<int64_t> height, bool flipVertically) {
    // A size without a valid length compares unequal to the byte count, so it turns the flip off;
    // the pixels are still premultiplied in place.
    const bool flip = flipVertically && width && height && *width > 0 && *height > 1 &&
                      kittyRgbaLength(*width, *height) == rgba.size();
    std::vector<uint8_t> output = flip ? std::vector<uint8_t>(rgba.size()) : std::vector<uint8_t>(rgba.begin(), rgba.end());
    if (rgba.size() < 4)
        return output;
    const size_t rowBytes = flip ? size_t(*width) * 4 : 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        size_t to = i;
        if (flip) {
            const size_t r = i / rowBytes;
            // With rows of 8 bytes and a height of 3, the pixel at byte 4 of row 0 moves to (3 - 1
            // - 0) x 8 + 4 = 20.
            to = (size_t(*height) - 1 - r) * rowBytes + (i - r * rowBytes);
        }
        // Rounds to the nearest value: 255 at alpha 128 gives 32767 / 255 = 128. Alpha itself is
        // stored unchanged.
        for (size_t c = 0; c < 3; ++c)
            output[to + c] = uint8_t((rgba[i + c] * a + 127) / 255);
        output[to + 3] = uint8_t(a);
    }
    return output;
}

std::optional<KittyVirtualImageGeometry> kittyVirtualImageGeometry(const KittyGraphicsPixelRect& source,
                                                                   int64_t textureWidth, int64_t textureHeight,
                                                                   const FrameRect& placementRect,
                                                                   const FrameRect& cellRect, double scale) {
    // Written as a negated comparison so that a NaN scale is turned away along with zero and
    // negative ones.
    if (source.width <= 0 || source.height <= 0 || textureWidth <= 0 || textureHeight <= 0 || !(scale > 0))
        return std::nullopt;
    // Dividing by the scale turns source pixels into the points that the placement and cell
    // rectangles use.
    const FrameRect image =
        kittyAspectFitRect({double(source.width) / scale, double(source.height) / scale}, placementRect);
    if (image.isEmpty())
        return std::nullopt;
    const FrameRect visible = intersection(image, cellRect);
    if (visible.isEmpty())
        return std::nullopt;
    const double tw = double(textureWidth), th = double(textureHeight);
    // The source rectangle counts from the top of the image but the texture from its bottom.
    // `base` is the number of texture rows below the source: for a height of 100 and a source at y
    // 20, 30 high, it is 50.
    const double base = th - double(source.y + source.height);
    // The visible part is taken as a fraction of the fitted image and mapped onto the source. With
    // an image 40 wide at 0, a cell from 10 to 20 and a source filling an 80-pixel texture, u runs
    // from 0.25 to 0.5.
    const double uL = ((visible.minX() - image.minX()) / image.width * double(source.width) + double(source.x)) / tw;
    const double uR = ((visible.maxX() - image.minX()) / image.width * double(source.width) + double(source.x)) / tw;
    const double vB = (base + (visible.minY() - image.minY()) / image.height * double(source.height)) / th;
    const double vT = (base + (visible.maxY() - image.minY()) / image.height * double(source.height)) / th;
    return KittyVirtualImageGeometry{image, visible, {uL, vB, uR - uL, vT - vB}};
}

std::optional<ImageDraw> imageDraw(uint32_t texture, const FrameRect& rect, const FrameRect& uvRect, Mode mode,
                                   const std::optional<ClipRect>& clip, double pivotY, double scale) {
    double y0 = scale * rect.minY(), y1 = scale * rect.maxY();
    // Doubles the height about `pivotY`, which is in scaled pixels as it is applied after the
    // scale. An edge at 10 with the pivot at 12 moves to 12 - 2 x 2 = 8.
    if (mode == Mode::doubledTop || mode == Mode::doubledDown) {
        y0 = pivotY + (y0 - pivotY) * 2;
        y1 = pivotY + (y1 - pivotY) * 2;
    }
    double x0 = scale * rect.minX(), x1 = scale * rect.maxX();
    // Each mode but `single` also doubles the width, measured from x = 0, so the rectangle's left
    // edge moves as well as its right one.
    if (mode != Mode::single) {
        x0 *= 2;
        x1 *= 2;
    }
    // Texture edges go in together with the positions, because cutting the rectangle without
    // cutting them would squeeze the picture into what is left.
    const std::optional<ClippedQuad> quad =
        clipRect({float(std::min(x0, x1)), float(std::min(y0, y1)), float(std::max(x0, x1)), float(std::max(y0, y1)),
                  float(uvRect.minX()), float(uvRect.minY()), float(uvRect.maxX()), float(uvRect.maxY())},
                 clip);
    if (!quad)
        return std::nullopt;
    const MetalFloat4 white{1, 1, 1, 1};
    const auto vertex = [&](float x, float y, float u, float v) { return GlyphVertex{{x, y}, {u, v}, white}; };
    const ClippedQuad& q = *quad;
    // Two triangles that share the diagonal from (x1, y0) to (x0, y1), written out as six vertices
    // so that no index buffer is needed.
    return ImageDraw{texture,
                     {vertex(q.x0, q.y0, q.u0, q.v0), vertex(q.x1, q.y0, q.u1, q.v0), vertex(q.x0, q.y1, q.u0, q.v1),
                      vertex(q.x1, q.y0, q.u1, q.v0), vertex(q.x1, q.y1, q.u1, q.v1), vertex(q.x0, q.y1, q.u0, q.v1)}};
}

// The result can be shorter than `draws`: one without vertices or without a buffer is left out.
// Match buffers to pictures by the texture they carry and not by position.
std::vector<ImageDrawBuffer> makeImageDrawBuffers(GpuBufferDevice& device, const std::vector<ImageDraw>& draws) {
    std::vector<ImageDrawBuffer> buffers;
    for (const ImageDraw& draw : draws) {
        if (draw.vertices.empty())
            continue;
        const size_t length = draw.vertices.size() * sizeof(GlyphVertex);
        std::shared_ptr<GpuBuffer> buffer = device.makeBuffer(length);
        if (!buffer)
            continue;
        buffer->write(draw.vertices.data(), length);
        buffers.push_back({draw.texture, std::move(buffer), draw.vertices.size()});
    }
    return buffers;
}

// Gives tightly packed, premultiplied rows with the bottom one first, the layout `upload` expects.
// A null picture or a failed conversion gives an empty vector.
std::vector<uint8_t> rowPictureRgba(const QImage& image) {
    if (image.isNull())
        return {};
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (rgba.isNull())
        return {};
    const size_t rowBytes = size_t(rgba.width()) * 4;
    std::vector<uint8_t> out(rowBytes * size_t(rgba.height()));
    // Row by row, so only each scan line's own pixels are read whatever its padding.
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(out.data() + size_t(rgba.height() - 1 - y) * rowBytes, rgba.constScanLine(y), rowBytes);
    return out;
}

MetalImageTextures::MetalImageTextures(std::shared_ptr<MetalDevice> device) : device_(std::move(device)) {}

MetalImageTextures::~MetalImageTextures() {
    for (const auto& [key, entry] : rowPictures_)
        release(entry.texture);
    for (const auto& [id, entry] : kitty_)
        release(entry.texture.name);
}

void MetalImageTextures::release(uint32_t texture) {
    if (texture)
        device_->deleteTextureLater(texture);
}

// Returns 0 on failure, which is never a valid texture name. The exact length check comes first
// because `glTexImage2D` gets a bare pointer and reads width x height x 4 bytes from it.
uint32_t MetalImageTextures::upload(std::span<const uint8_t> rgba, int64_t width, int64_t height) {
    const std::optional<size_t> length = kittyRgbaLength(width, height);
    if (!length || *length != rgba.size() || width > device_->maxTextureSize() || height > device_->maxTextureSize())
        return 0;
    auto& gl = device_->gl();
    // Errors left by earlier GL calls are cleared first; otherwise the check after the upload
    // would take them for its own and delete a good texture.
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    if (!name)
        return 0;
    gl.glBindTexture(GL_TEXTURE_2D, name);
    // Rows are a multiple of 4 bytes long, so this alignment adds no padding between them.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    rgba.data());
    // Declares level 0 to be the last one, so the texture is complete without mipmaps even under
    // the default minifying filter.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    if (gl.glGetError() != GL_NO_ERROR) {
        gl.glDeleteTextures(1, &name);
        return 0;
    }
    return name;
}

uint32_t MetalImageTextures::texture(const SnapshotImage& image) {
    const std::shared_ptr<const TerminalViewImage>& picture = image.image();
    if (!picture)
        return 0;
    if (const auto found = rowPictures_.find(picture.get()); found != rowPictures_.end()) {
        // The same object, not a new one at a dead one's address.
        const auto& held = found->second.picture;
        // Two pointers share an owner when neither orders before the other. This works for an
        // expired weak pointer too, and the held one keeps its control block alive, so that block
        // cannot be reused by a new picture.
        if (!held.owner_before(picture) && !picture.owner_before(held))
            return found->second.texture;
        release(found->second.texture);
        rowPictures_.erase(found);
    }
    const auto* strip = dynamic_cast<const TerminalViewQtImage*>(picture.get());
    if (!strip)
        return 0;
    const std::vector<uint8_t> rgba = rowPictureRgba(strip->image());
    const uint32_t texture = upload(rgba, strip->image().width(), strip->image().height());
    // A failure leaves no entry, so the picture is converted and tried again at the next request.
    if (texture)
        rowPictures_[picture.get()] = {picture, texture};
    return texture;
}

std::optional<KittyTextureRef> MetalImageTextures::kittyTexture(uint32_t imageId,
                                                                const KittyGraphicsRenderSnapshot& kitty) {
    const auto found = kitty.imagesById.find(imageId);
    if (found == kitty.imagesById.end())
        return std::nullopt;
    const KittyGraphicsRenderImage& image = found->second;
    // Pixels are not compared: a change that keeps the size shows just in the generation, cut to
    // 32 bits. Missing pixels count as 0 bytes.
    const KittyImageSignature signature{rgbaKind, image.width, image.height,
                                        image.rgba ? int64_t(image.rgba->size()) : 0,
                                        uint32_t(image.contentGeneration)};
    if (const auto cached = kitty_.find(imageId); cached != kitty_.end()) {
        if (cached->second.signature == signature)
            return cached->second.texture;
        // The outdated texture is given up before the new pixels are checked, so bad new data
        // leaves the image without a texture instead of showing the old one.
        release(cached->second.texture.name);
        kitty_.erase(cached);
    }
    // The pixels come from a program: a count that is not exactly width x height x 4 (or whose
    // product overflows) is not premultiplied or uploaded, so nothing past the bytes is read.
    const std::optional<size_t> length = kittyRgbaLength(image.width, image.height);
    // `upload` tests the size limit as well, but testing here spares an image that is too large
    // the cost of a premultiplied copy.
    if (!image.rgba || !length || *length != image.rgba->size() || image.width > device_->maxTextureSize() ||
        image.height > device_->maxTextureSize())
        return std::nullopt;
    const std::vector<uint8_t> pixels = kittyPremultipliedRGBA(*image.rgba, image.width, image.height, true);
    const uint32_t name = upload(pixels, image.width, image.height);
    if (!name)
        return std::nullopt;
    const KittyTextureRef ref{name, image.width, image.height};
    kitty_[imageId] = {signature, ref};
    return ref;
}

void MetalImageTextures::prune(const KittyGraphicsRenderSnapshot& kitty) {
    // The predicate releases the texture in the same step that approves the erase, so no entry
    // leaves the map with its texture still held.
    std::erase_if(kitty_, [&](const auto& entry) {
        if (kitty.imagesById.contains(entry.first))
            return false;
        release(entry.second.texture.name);
        return true;
    });
    // Row pictures are judged by whether the picture still lives and not by the snapshot, which
    // lists kitty images by id.
    std::erase_if(rowPictures_, [&](const auto& entry) {
        if (!entry.second.picture.expired())
            return false;
        release(entry.second.texture);
        return true;
    });
}

} // namespace pallux
