#include "engine/frame/KittyPlacementCrop.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace pallux {

namespace {

// width x height x 4 when it fits in a size_t and both sides are positive.
std::optional<size_t> rgbaLength(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto w = static_cast<uint64_t>(width);
    const auto h = static_cast<uint64_t>(height);
    constexpr uint64_t limit = std::numeric_limits<size_t>::max() / 4;
    if (w > limit / h) return std::nullopt;
    return static_cast<size_t>(w * h * 4);
}

} // namespace

std::optional<KittyCroppedImage> cropKittyImage(const KittyGraphicsRenderImage& image,
                                                const KittyGraphicsPixelRect& source) {
    const auto needed = rgbaLength(image.width, image.height);
    if (!needed || !image.rgba || image.rgba->size() < *needed) return std::nullopt;

    // The far edges saturate, so a huge or negative rectangle cannot overflow on its way in.
    const auto farEdge = [](int64_t origin, int64_t extent) {
        int64_t edge = 0;
        if (__builtin_add_overflow(origin, extent, &edge))
            return extent > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        return edge;
    };
    const int64_t left = std::clamp<int64_t>(source.x, 0, image.width);
    const int64_t top = std::clamp<int64_t>(source.y, 0, image.height);
    const int64_t right = std::clamp<int64_t>(farEdge(source.x, source.width), 0, image.width);
    const int64_t bottom = std::clamp<int64_t>(farEdge(source.y, source.height), 0, image.height);
    if (right <= left || bottom <= top) return std::nullopt;

    KittyCroppedImage crop;
    crop.width = right - left;
    crop.height = bottom - top;
    const auto rowBytes = static_cast<size_t>(crop.width) * 4;
    crop.rgba.reserve(rowBytes * static_cast<size_t>(crop.height));
    const std::vector<uint8_t>& pixels = *image.rgba;
    for (int64_t y = top; y < bottom; ++y) {
        const size_t from =
            (static_cast<size_t>(image.width) * static_cast<size_t>(y) + static_cast<size_t>(left)) * 4;
        crop.rgba.insert(crop.rgba.end(), pixels.begin() + static_cast<ptrdiff_t>(from),
                         pixels.begin() + static_cast<ptrdiff_t>(from + rowBytes));
    }
    return crop;
}

} // namespace pallux
