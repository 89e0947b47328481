#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/frame/FrameGeometry.h"

namespace pallux::PowerlineRenderer {

// Shape kinds of the Powerline separators U+E0B0-U+E0D7.
// 0 filled triangle from the flat edge to a point at mid height; 1 the same as an open chevron;
// 2 filled half disc; 3 half-circle outline; 4 and 5 filled right triangles; 6 and 7 single diagonal
// lines; 8 solid flame; 9 thin flame outline; 10 the whole cell with the kind-0 triangle cut out.
// Side 1: the point or bulge at the cell's right edge, the flat edge on the left; side 0: mirrored;
// side 2: not drawn by geometry.
inline constexpr uint8_t sideLeft = 0;
inline constexpr uint8_t sideRight = 1;
inline constexpr uint8_t sideNotDrawn = 2;

// The shape of a code point: kind << 8 | side. Every code point outside U+E0B0-U+E0D7, and
// U+E0C4-U+E0D5 within it, gives side 2.
uint16_t glyph(uint32_t codePoint);
inline uint8_t shapeKind(uint16_t shape) {
    return static_cast<uint8_t>(shape >> 8);
}
inline uint8_t shapeSide(uint16_t shape) {
    return static_cast<uint8_t>(shape & 0xFF);
}
// Whether the code point is a shape drawn by geometry (side other than 2).
inline bool isShape(uint32_t codePoint) {
    return shapeSide(glyph(codePoint)) != sideNotDrawn;
}

// How a shape's path is painted: filled by the non-zero rule (kinds 0, 2, 4, 5, 8), filled by the
// even-odd rule (kind 10), or stroked as an open line (kinds 1, 3, 6, 7, 9).
enum class PathPainting { fillNonZero, fillEvenOdd, stroke };
PathPainting painting(uint8_t kind);
// The filled shapes whose flat edge covers the whole cell height get a join strip one device pixel
// wide outside that edge, so no seam shows against the neighbouring cell.
bool hasJoinStrip(uint8_t kind);

// One step of a flame outline, in the flame design space: x runs from -200.971 (the flat edge) to
// 2722.16 (the tip), y from -496.67 (bottom) to 1845.66 (top), y growing upward.
struct FlameSegment {
    enum class Op : uint8_t { move, line, curve };
    Op op = Op::move;
    double c1x = 0, c1y = 0, c2x = 0, c2y = 0;
    double x = 0, y = 0;
};

// The solid flame: lower contour, flat edge, upper contour; it ends where it starts and is closed by
// the path builder.
std::span<const FlameSegment> solidFlamePath();
// The thin flame: the upper contour, then the lower one, with no flat edge; left open.
std::span<const FlameSegment> thinFlamePath();

// The join strip of a shape in device pixels, for a cell rectangle already in device pixels: a
// column one pixel wide and as tall as the cell just outside the flat edge (left of the cell for
// side 1, right of it for side 0). Nothing for shapes without a strip.
std::optional<FrameRect> devicePixelJoinRect(uint32_t codePoint, const FrameRect& transformedCellRect);

} // namespace pallux::PowerlineRenderer
