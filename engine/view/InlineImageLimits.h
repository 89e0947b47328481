#pragma once

#include <cstdint>

namespace pallux {

// What the view accepts of an inline picture. Every strip costs a bitmap and a line feed on the
// parse thread, and a decoded file its whole pixel buffer, so both are bounded.
namespace InlineImageLimits {

// A decoded file: at most this many pixels per side and in all.
inline constexpr int64_t maximumSide = 16'384;
inline constexpr int64_t maximumPixels = 16'777'216;
// The size a picture is drawn at, per side, in points.
inline constexpr double maximumTargetExtent = 65'535;
// Strips (rows) one picture may take.
inline constexpr int64_t maximumStrips = 4'096;

} // namespace InlineImageLimits

} // namespace pallux
