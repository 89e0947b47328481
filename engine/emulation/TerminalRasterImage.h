#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/screen/TerminalImage.h"

namespace pallux {

// An RGBA picture a host places into the text (Terminal::insertRasterImage): red, green, blue and
// alpha per pixel, rows top to bottom. Every slice made from it shares it, so discardPixels() empties
// what all of them show. A host that discards the pixels of an image placed in a terminal holds that
// terminal's lock while it does.
class TerminalRasterImage {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // None unless the size is within RasterImageLimits and `rgba` holds exactly width x height x 4
    // bytes.
    static std::shared_ptr<TerminalRasterImage> make(uint32_t id, int64_t width, int64_t height,
                                                     std::vector<uint8_t> rgba);

    TerminalRasterImage(Passkey, uint32_t id, int64_t width, int64_t height, std::vector<uint8_t> rgba)
        : id_(id), width_(width), height_(height), rgba_(std::move(rgba)) {}

    // The host's own identifier; the terminal does not look at it.
    uint32_t id() const { return id_; }
    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    const std::vector<uint8_t>& rgba() const { return rgba_; }
    bool hasPixels() const { return !rgba_.empty(); }
    // Its slices stop being listed, and inserting it again does nothing.
    void discardPixels() { std::vector<uint8_t>().swap(rgba_); }

private:
    const uint32_t id_;
    const int64_t width_;
    const int64_t height_;
    std::vector<uint8_t> rgba_;
};

// One row-high slice of a raster image as a host draws it: the cell it starts in (`row` a row of the
// viewport), its size on screen in pixels, and the band of the source image it shows, in source
// pixels.
struct TerminalRasterPlacement {
    std::shared_ptr<TerminalRasterImage> image;
    int64_t column = 0;
    int64_t row = 0;
    double width = 0;
    double height = 0;
    double sourceY = 0;
    double sourceHeight = 0;
};

// The slice attached to a line. The engine draws none of these; hosts get them through
// Terminal::rasterImagePlacements.
class RasterLineImage final : public TerminalImage {
public:
    RasterLineImage(std::shared_ptr<TerminalRasterImage> image, double width, double height, double sourceY,
                    double sourceHeight, int64_t col)
        : image_(std::move(image)), width_(width), height_(height), sourceY_(sourceY), sourceHeight_(sourceHeight),
          col_(col) {}

    const std::shared_ptr<TerminalRasterImage>& image() const { return image_; }
    double width() const { return width_; }
    double height() const { return height_; }
    double sourceY() const { return sourceY_; }
    double sourceHeight() const { return sourceHeight_; }

    int64_t pixelWidth() const override { return static_cast<int64_t>(std::ceil(width_)); }
    int64_t pixelHeight() const override { return static_cast<int64_t>(std::ceil(height_)); }
    int64_t col() const override { return col_; }
    void setCol(int64_t col) override { col_ = col; }

private:
    std::shared_ptr<TerminalRasterImage> image_;
    double width_;
    double height_;
    double sourceY_;
    double sourceHeight_;
    int64_t col_;
};

} // namespace pallux
