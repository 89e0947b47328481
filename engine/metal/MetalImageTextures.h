#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/emulation/KittyGraphicsRenderSnapshot.h"
#include "engine/metal/MetalDevice.h"

namespace pallux {

class SnapshotImage;
class TerminalViewImage;

// Kitty pixels (red first, straight alpha, rows from the top) premultiplied as (c x a + 127) / 255,
// and with `flipVertically` turned so that row 0 is the bottom row. The flip needs a width, a
// height above 1 and exactly width x height x 4 bytes; otherwise the rows stay where they are.
std::vector<uint8_t> kittyPremultipliedRGBA(std::span<const uint8_t> rgba, std::optional<int64_t> width,
                                            std::optional<int64_t> height, bool flipVertically);

// Whether `byteCount` is exactly width x height x 4 with a product that does not overflow; the
// pixels come from programs in the pane, so nothing is read or uploaded otherwise.
bool isWholeRGBAImage(int64_t width, int64_t height, size_t byteCount);

// The textures of a renderer's pictures: row pictures by their picture (held weakly, so an entry
// dies with its picture) and kitty images by id with what their pixels were made from. GL names
// of the device's context; made and deleted on the rendering thread.
class MetalImageTextures {
public:
    explicit MetalImageTextures(std::shared_ptr<MetalDevice> device) : device_(std::move(device)) {}
    ~MetalImageTextures();
    MetalImageTextures(const MetalImageTextures&) = delete;
    MetalImageTextures& operator=(const MetalImageTextures&) = delete;

    // 0 for a picture without pixels, with a wrong byte count or larger than the device's
    // textures.
    unsigned rowPictureTexture(const SnapshotImage& image);
    unsigned kittyTexture(uint32_t imageId, const KittyGraphicsRenderSnapshot& snapshot);
    // Drops the row pictures that are gone and the kitty images the snapshot no longer has.
    void prune(const KittyGraphicsRenderSnapshot& snapshot);

    size_t rowPictureCount() const { return rowPictures_.size(); }
    size_t kittyCount() const { return kitty_.size(); }

private:
    struct KittySignature {
        int64_t width = 0;
        int64_t height = 0;
        size_t byteCount = 0;
        uint32_t headHash = 0;
        bool operator==(const KittySignature&) const = default;
    };
    struct RowPicture {
        std::weak_ptr<const TerminalViewImage> picture;
        unsigned texture = 0;
    };
    // Pixels of 4 bytes, red first, premultiplied, row 0 the bottom row.
    unsigned upload(int64_t width, int64_t height, const uint8_t* pixels);
    void release(unsigned texture);

    std::shared_ptr<MetalDevice> device_;
    std::unordered_map<const TerminalViewImage*, RowPicture> rowPictures_;
    std::unordered_map<uint32_t, std::pair<KittySignature, unsigned>> kitty_;
};

} // namespace pallux
