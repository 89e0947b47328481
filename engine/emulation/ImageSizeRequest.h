#pragma once

#include <cstdint>
#include <variant>

namespace pallux {

// The cases of one requested image dimension.
namespace ImageSizeRequests {

struct Cells {
    int64_t value = 0;
    bool operator==(const Cells&) const = default;
};
struct Pixels {
    int64_t value = 0;
    bool operator==(const Pixels&) const = default;
};
struct Percent {
    int64_t value = 0;
    bool operator==(const Percent&) const = default;
};
// The image's own size decides.
struct Auto {
    bool operator==(const Auto&) const = default;
};

} // namespace ImageSizeRequests

// The width or the height an inline image asks for.
using ImageSizeRequest = std::variant<ImageSizeRequests::Cells, ImageSizeRequests::Pixels,
                                      ImageSizeRequests::Percent, ImageSizeRequests::Auto>;

} // namespace pallux
