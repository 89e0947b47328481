/*
 * Brings drawing colours into range, hashes them and paints one over another, all on plain values
 * with no shared state.
 */
#include "engine/frame/FrameColor.h"

#include <bit>
#include <cmath>

namespace pallux {

namespace {

double clampUnit(double v) {
    if (!(v > 0)) return 0; // NaN and values at or below 0
    return v > 1 ? 1 : v;
}

uint64_t mix(uint64_t h, double v) {
    // +0 and -0 are equal colours, so they hash alike.
    const uint64_t bits = v == 0 ? 0 : std::bit_cast<uint64_t>(v);
    // The running hash feeds each step, so the order of the components matters: swapping red and
    // blue normally changes the result.
    h ^= bits + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

} // namespace

FrameColor FrameColor::clamped(double red, double green, double blue, double alpha) {
    return {clampUnit(red), clampUnit(green), clampUnit(blue), clampUnit(alpha)};
}

FrameColor FrameColor::of(const Color& color) {
    return {color.red() / 65535.0, color.green() / 65535.0, color.blue() / 65535.0, 1.0};
}

uint64_t FrameColor::hash() const {
    uint64_t h = 0xCBF29CE484222325ull;
    h = mix(h, red);
    h = mix(h, green);
    h = mix(h, blue);
    return mix(h, alpha);
}

FrameColor compositedColor(const FrameColor& top, const FrameColor& bottom) {
    const double a = top.alpha;
    if (a >= 1) return top;
    // The bottom shows only through what the top leaves: alpha 0.5 over 0.5 gives c = 0.25 and out
    // = 0.75. Dividing by `out` then undoes the alpha weighting.
    const double c = (1 - a) * bottom.alpha;
    const double out = a + c;
    if (out <= 0) return top;
    return {(top.red * a + bottom.red * c) / out, (top.green * a + bottom.green * c) / out,
            (top.blue * a + bottom.blue * c) / out, out};
}

} // namespace pallux
