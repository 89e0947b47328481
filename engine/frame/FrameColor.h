#pragma once

#include <cstdint>

#include "engine/screen/Color.h"

namespace pallux {

// A colour of the drawing side: sRGB components and alpha, each within 0...1. It is also the frame
// layer's native colour, so `nativeColor()` gives the value itself; the drawing backends turn it
// into their own colour objects.
struct FrameColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // Each component clamped to 0...1 (a NaN becomes 0).
    static FrameColor clamped(double red, double green, double blue, double alpha);
    // An engine colour: each 16-bit channel / 65535, alpha 1.
    static FrameColor of(const Color& color);

    FrameColor nativeColor() const { return *this; }
    // The four components in order; equal colours hash equal within one run.
    uint64_t hash() const;

    bool operator==(const FrameColor&) const = default;
};

// "Over" compositing in sRGB: `top` painted over `bottom`. An opaque top, or a result without
// coverage, gives `top` unchanged.
FrameColor compositedColor(const FrameColor& top, const FrameColor& bottom);

} // namespace pallux

template <> struct std::hash<pallux::FrameColor> {
    size_t operator()(const pallux::FrameColor& c) const noexcept { return static_cast<size_t>(c.hash()); }
};
