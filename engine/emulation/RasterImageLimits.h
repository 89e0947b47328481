#pragma once

#include <cmath>
#include <cstdint>

namespace pallux {

// Bounds on the pictures a program or a host places into the text as row-high strips: sixel
// bitmaps, inline image files and a host's raster images. The engine's raster images and the view's
// inline images check with these, so both refuse the same sizes.
namespace RasterImageLimits {

// The widest and tallest source picture, and the most pixels one may hold: 16,384 x 1,024 fits,
// 16,384 x 1,025 does not. At 4 bytes a pixel that is 64 MiB of pixels.
inline constexpr int64_t maximumSide = 16384;
inline constexpr int64_t maximumPixels = 16777216;

// The largest size a picture is drawn at, per side, in pixels.
inline constexpr double maximumTargetSide = 65535;

// The most row-high strips one picture is cut into. Each strip costs a bitmap and a line feed on
// the parse path, so a thin, very tall target must not make millions of them.
inline constexpr int64_t maximumStrips = 4096;

// A source picture of width x height pixels within the bounds above (the division keeps the
// product from overflowing).
constexpr bool validSourceSize(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= maximumSide && height <= maximumSide &&
           width <= maximumPixels / height;
}

// A drawn size that is a number, above 0 and within maximumTargetSide on both sides.
inline bool validTargetSize(double width, double height) {
    return std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0 &&
           width <= maximumTargetSide && height <= maximumTargetSide;
}

// The strips a picture drawn `height` pixels tall takes on rows `cellHeight` pixels high: the
// ceiling of the quotient. Answers 0 when the strips would be over maximumStrips (or either size
// is not above 0), so that a caller inserts nothing.
inline int64_t stripCount(double height, double cellHeight) {
    if (!(height > 0) || !(cellHeight > 0)) return 0;
    const double strips = std::ceil(height / cellHeight);
    if (!(strips <= double(maximumStrips))) return 0;
    return static_cast<int64_t>(strips);
}

} // namespace RasterImageLimits

} // namespace pallux
