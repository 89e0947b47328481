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

// Turns premultiplied RGBA pixels into straight alpha in place: a colour c of a pixel with alpha a
// (not 0 or 255) becomes min(255, (c * 255 + a / 2) / a); a fully clear pixel becomes 0 0 0 0.
void undoPremultipliedAlpha(std::span<uint8_t> rgba);

// The decoder every terminal uses; none until a host installs one.
std::shared_ptr<const KittyImageDecoder> kittyImageDecoder();
void setKittyImageDecoder(std::shared_ptr<const KittyImageDecoder> decoder);

} // namespace pallux
