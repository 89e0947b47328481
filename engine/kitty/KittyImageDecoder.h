#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pallux {

// Decodes image files (PNG, JPEG, GIF and other raster formats) for graphics commands with format
// 100. The engine links no image library; a host installs one (the GUI layer has one over Qt's
// image readers). Without one, such commands fail as invalid data.
class KittyImageDecoder {
public:
    struct Image {
        std::vector<uint8_t> rgba; // straight alpha, width * height * 4 bytes
        uint32_t width = 0;
        uint32_t height = 0;
    };

    virtual ~KittyImageDecoder() = default;
    // The first image of the file; none when it cannot be read, or when a side is not within
    // 1...maximumSide. Called on the parse thread of any terminal, possibly from several at once.
    virtual std::optional<Image> decode(std::span<const uint8_t> data, uint32_t maximumSide) const = 0;
};

// The decoder every terminal uses; none until a host installs one.
std::shared_ptr<const KittyImageDecoder> kittyImageDecoder();
void setKittyImageDecoder(std::shared_ptr<const KittyImageDecoder> decoder);

} // namespace pallux
