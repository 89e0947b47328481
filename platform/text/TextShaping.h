#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/text/TextFont.h"

namespace platform {

// One glyph of a shaped run.
struct ShapedGlyph {
    uint32_t glyph = 0;
    // The index, in UTF-16 units of the whole text, of the first unit of the character cluster the
    // glyph draws; a combining mark drawn as a glyph of its own carries its base's index.
    size_t cluster = 0;
    // The glyph's origin on the baseline relative to the start of the run, y down, in pixels.
    double x = 0;
    double y = 0;
    double advance = 0;

    bool operator==(const ShapedGlyph&) const = default;
};

// A piece of text shaped in one font.
struct ShapedRun {
    TextFontRef font;
    // The UTF-16 range of the whole text the run covers.
    size_t start = 0;
    size_t length = 0;
    // True when the font is a substitute for characters the requested font lacks.
    bool isFallback = false;
    // In visual order, which is the text's order: runs are always laid out left to right, since
    // the terminal's own bidi layout has already put the cells in visual order.
    std::vector<ShapedGlyph> glyphs;
};

// Shapes `length` units of `text` from `start` in `font`, left to right; the text around the range
// is context for the shaper only. A character the font lacks gets glyph 0.
ShapedRun shapeRun(const TextFontRef& font, std::u16string_view text, size_t start, size_t length);

// As shapeRun, for a range made of units that must each keep glyphs of their own (a terminal's
// cells): `unitStarts` holds the UTF-16 index of each unit's first unit, in order. When shaping
// the range as a whole gives a unit no glyph of its own (a shaper that moves a vowel part or a
// mark into the character before it, which another cell holds), each unit is shaped alone.
ShapedRun shapeRunInUnits(const TextFontRef& font, std::u16string_view text, size_t start, size_t length,
                          std::span<const size_t> unitStarts);
// The same into `into`, whose glyph storage it reuses; the shaper's own buffer is the thread's, kept
// from call to call, so shaping text no longer than before allocates nothing.
void shapeRunInUnits(const TextFontRef& font, std::u16string_view text, size_t start, size_t length,
                     std::span<const size_t> unitStarts, ShapedRun& into);

} // namespace platform
