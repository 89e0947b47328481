#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/emulation/KittyGraphicsRenderSnapshot.h"
#include "engine/frame/FrameGeometry.h"
#include "engine/metal/MetalDrawData.h"
#include "engine/metal/MetalRowPlacement.h"

class QImage;

namespace pallux {

class MetalDevice;
class SnapshotImage;
class TerminalViewImage;

// Straight R, G, B, A bytes premultiplied as (c x a + 127) / 255. Rows swap top for bottom only
// when asked, both sides are given, the width is positive, the height above 1 and the bytes are
// exactly width x height x 4; otherwise no row moves. A trailing partial pixel is copied as it is.
std::vector<uint8_t> kittyPremultipliedRGBA(std::span<const uint8_t> rgba, std::optional<int64_t> width,
                                            std::optional<int64_t> height, bool flipVertically);

// One placeholder cell's part of a virtual placement, y up: the picture fitted into the whole
// placement, the part of it inside the cell, and that part's texture rectangle (v from the
// texture's bottom row, which holds the picture's bottom).
struct KittyVirtualImageGeometry {
    FrameRect imageRect;
    FrameRect visibleRect;
    FrameRect uvRect;
};
std::optional<KittyVirtualImageGeometry> kittyVirtualImageGeometry(const KittyGraphicsPixelRect& source,
                                                                   int64_t textureWidth, int64_t textureHeight,
                                                                   const FrameRect& placementRect,
                                                                   const FrameRect& cellRect, double scale);

// A picture's six vertices: `rect` in points, y up from the view's bottom, through the row's line
// mode around `pivotY` and to drawable pixels, cut to the clip with its texture rectangle.
std::optional<ImageDraw> imageDraw(uint32_t texture, const FrameRect& rect, const FrameRect& uvRect,
                                   BufferLine::RenderLineMode renderMode, const std::optional<ClipRect>& clip,
                                   double pivotY, double scale);

// Every draw with vertices in a buffer of its own; draws whose buffer cannot be made are left out.
std::vector<ImageDrawBuffer> makeImageDrawBuffers(GpuBufferDevice& device, const std::vector<ImageDraw>& draws);

// What a kitty texture was made from: it is made again when any of it changes.
struct KittyImageSignature {
    uint8_t kind = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t byteCount = 0;
    uint32_t headHash = 0;
    bool operator==(const KittyImageSignature&) const = default;
};

// The textures of a renderer's pictures, made on first use with its context current: row pictures
// by their picture object, held weakly (an entry whose picture is gone is dropped at the next
// prune), and kitty images by id while their pixels stay the same. A picture whose bytes are not
// exactly width x height x 4, or with a side above the GPU's largest texture, gets none.
class MetalImageTextures {
public:
    explicit MetalImageTextures(std::shared_ptr<MetalDevice> device);
    ~MetalImageTextures();
    MetalImageTextures(const MetalImageTextures&) = delete;
    MetalImageTextures& operator=(const MetalImageTextures&) = delete;

    // 0 when the picture has no pixels the renderer can draw.
    uint32_t texture(const SnapshotImage& image);
    std::optional<KittyTextureRef> kittyTexture(uint32_t imageId, const KittyGraphicsRenderSnapshot& kitty);
    // Drops the kitty textures of images the snapshot no longer has and the row pictures' textures
    // whose pictures are gone.
    void prune(const KittyGraphicsRenderSnapshot& kitty);

    // A GL_RGBA8 texture of the bytes, rows in texture order; 0 when the bytes are not exactly
    // width x height x 4 or a side is above the largest texture.
    uint32_t upload(std::span<const uint8_t> rgba, int64_t width, int64_t height);

    size_t rowPictureCount() const { return rowPictures_.size(); }
    size_t kittyCount() const { return kitty_.size(); }

private:
    struct RowPictureEntry {
        std::weak_ptr<const TerminalViewImage> picture;
        uint32_t texture = 0;
    };
    struct KittyEntry {
        KittyImageSignature signature;
        KittyTextureRef texture;
    };
    void release(uint32_t texture);

    std::shared_ptr<MetalDevice> device_;
    std::unordered_map<const TerminalViewImage*, RowPictureEntry> rowPictures_;
    std::unordered_map<uint32_t, KittyEntry> kitty_;
};

// A strip's pixels as premultiplied R, G, B, A rows, bottom row first; empty for a null image.
std::vector<uint8_t> rowPictureRgba(const QImage& image);

} // namespace pallux
