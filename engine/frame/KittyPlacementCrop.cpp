/*
 * Copies a rectangle of an RGBA image into a tightly packed buffer of its own, row by row, once
 * the image's byte length and the clipped rectangle have both passed their checks.
 */
#include "engine/frame/KittyPlacementCrop.h"

#include <cstddef>

#include "engine/frame/KittyPlacementGeometry.h"

namespace pallux {

std::optional<KittyCroppedImage> cropKittyImage(const KittyGraphicsRenderImage& image,
                                                const KittyGraphicsPixelRect& source) {
    const auto needed = kittyRgbaLength(image.width, image.height);
    if (!needed || !image.rgba || image.rgba->size() < *needed) return std::nullopt;
    const std::optional<KittyGraphicsPixelRect> clipped = clippedKittySource(source, image.width, image.height);
    if (!clipped) return std::nullopt;
    const int64_t left = clipped->x, top = clipped->y;
    const int64_t bottom = clipped->y + clipped->height;

    KittyCroppedImage crop;
    crop.width = clipped->width;
    crop.height = clipped->height;
    const auto rowBytes = static_cast<size_t>(crop.width) * 4;
    crop.rgba.reserve(rowBytes * static_cast<size_t>(crop.height));
    const std::vector<uint8_t>& pixels = *image.rgba;
    for (int64_t y = top; y < bottom; ++y) {
        // Rows start image.width pixels apart in the buffer, though only rowBytes of each are
        // copied. In an image 4 pixels wide, with left 1 and y 1, from is (4 x 1 + 1) x 4 = 20.
        const size_t from =
            (static_cast<size_t>(image.width) * static_cast<size_t>(y) + static_cast<size_t>(left)) * 4;
        crop.rgba.insert(crop.rgba.end(), pixels.begin() + static_cast<ptrdiff_t>(from),
                         pixels.begin() + static_cast<ptrdiff_t>(from + rowBytes));
    }
    return crop;
}

} // namespace pallux
