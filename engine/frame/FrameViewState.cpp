/*
 * Turns lengths in points into device pixels for one cell, a run of cells and a single offset. The
 * two counts share a rounding helper whose missing result becomes INT64_MAX, while the index
 * floors instead. Nothing keeps state, and non-finite input still gives a result.
 */
#include "engine/frame/FrameViewState.h"

#include <cmath>
#include <limits>

namespace pallux {

namespace {

constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();

// Points x scale in whole pixels, rounded half away from zero; none when not finite or >= 2^63.
std::optional<int64_t> roundedPixels(double points, double scale) {
    const double p = std::round(points * scale);
    // 2^63 is exact as a double, unlike INT64_MAX, so this bound keeps the cast below from
    // overflowing.
    if (!std::isfinite(p) || p >= 9223372036854775808.0) return std::nullopt;
    if (p <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(p);
}

} // namespace

int64_t FrameViewState::cellPixelCount(double cellPoints, double scale) {
    const auto p = roundedPixels(cellPoints, scale);
    if (!p) return int64Max;
    return std::max<int64_t>(1, *p);
}

int64_t terminalPixelCount(int64_t cells, double cellPoints, double scale) {
    int64_t per = 1;
    if (const auto p = roundedPixels(cellPoints, scale); !p)
        per = int64Max;
    else
        per = *p <= 0 ? 1 : *p;
    int64_t total = 0;
    // A negative product that overflows saturates low instead and ends as 1.
    if (__builtin_mul_overflow(cells, per, &total)) total = (cells < 0) ? 1 : int64Max;
    return std::max<int64_t>(1, total);
}

int64_t terminalDevicePixelIndex(double pointOffset, double scale, int64_t pixelCount) {
    if (!std::isfinite(pointOffset) || !std::isfinite(scale) || pixelCount < 2) return 0;
    const double v = std::floor(pointOffset * scale);
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(pixelCount)) return pixelCount - 1;
    return static_cast<int64_t>(v);
}

} // namespace pallux
