#pragma once

#include <cstdint>
#include <optional>

namespace pallux {

// The weight of one arm of a box-drawing character. A double arm is two light lines with a
// light-thickness gap between them.
enum class BoxLineWeight : uint8_t { none, light, heavy, doubled };

namespace BoxDrawingRenderer {

// The four arms of a line character, as they run from the cell's centre to its edges.
struct Lines {
    BoxLineWeight up = BoxLineWeight::none;
    BoxLineWeight right = BoxLineWeight::none;
    BoxLineWeight down = BoxLineWeight::none;
    BoxLineWeight left = BoxLineWeight::none;

    bool operator==(const Lines&) const = default;
};

// A rounded corner, by the two arms it joins.
enum class Corner { upAndLeft, upAndRight, downAndLeft, downAndRight };

// The arms of a character of U+2500-U+257F, read from its character name (LIGHT or SINGLE light,
// HEAVY heavy, DOUBLE double; VERTICAL is up and down, HORIZONTAL left and right; a part of the name
// between ANDs without a weight word takes the weight of the part before it). Nothing outside the
// range. The dashed lines, arcs and diagonals have entries too but are drawn by their own routines.
std::optional<Lines> lines(uint32_t codePoint);

} // namespace BoxDrawingRenderer

} // namespace pallux
