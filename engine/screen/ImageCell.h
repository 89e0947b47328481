#pragma once

#include <any>
#include <cstdint>
#include <optional>

namespace pallux {

// A host's image with an optional size in cells. The engine only carries it; the image is whatever
// the host's drawing layer uses (the engine core has no image type of its own).
class ImageCell {
public:
    explicit ImageCell(std::any image) : image_(std::move(image)) {}

    const std::any& image() const { return image_; }
    std::optional<int64_t> width() const { return width_; }
    void setWidth(std::optional<int64_t> v) { width_ = v; }
    std::optional<int64_t> height() const { return height_; }
    void setHeight(std::optional<int64_t> v) { height_ = v; }

private:
    const std::any image_;
    std::optional<int64_t> width_;
    std::optional<int64_t> height_;
};

} // namespace pallux
