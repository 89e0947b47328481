#pragma once

#include <optional>
#include <span>

#include "engine/kitty/KittyImageDecoder.h"

namespace pallux {

// Image files of graphics commands read by Qt's image readers: raster formats only (PNG, JPEG,
// GIF, BMP, the PNM family, ICO), the first image as stored (no orientation applied), sides checked
// from the header before any pixel is decoded.
class KittyQtImageDecoder final : public KittyImageDecoder {
public:
    // Qt refuses images whose pixels need more than its process-wide allocation limit (128 MB by
    // default); this raises the limit, never lowers it, so that the largest image the loader accepts
    // (10,000 x 10,000, also at 16 bits a channel) can be read.
    KittyQtImageDecoder();

    std::optional<Image> decode(std::span<const uint8_t> data, uint32_t maximumSide) const override;
};

// Gives every terminal of the process the Qt decoder, once; hosts with Qt call it before their
// first terminal. A decoder installed before stays.
void installKittyQtImageDecoder();

} // namespace pallux
