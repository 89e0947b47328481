#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/emulation/KittyGraphicsRenderSnapshot.h"

namespace pallux {

// The visible part of a placement's image: R, G, B, A bytes, rows top to bottom.
struct KittyCroppedImage {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> rgba;

    bool operator==(const KittyCroppedImage&) const = default;
};

// The pixels of `source` within `image`. The source is first clipped to the image, so a rectangle
// that reaches past an edge gives only the part inside it; and the image's buffer must hold
// width x height x 4 bytes before any of it is read. Nothing when the clipped rectangle is empty,
// or the buffer is missing or too short for the image's size.
std::optional<KittyCroppedImage> cropKittyImage(const KittyGraphicsRenderImage& image,
                                                const KittyGraphicsPixelRect& source);

} // namespace pallux
