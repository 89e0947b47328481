#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/text/TextFont.h"

namespace pallux {

// A font known to draw every printable ASCII character as exactly one glyph of its own, in order,
// on the baseline, with nothing the shaper would change: rows of such text skip shaping and take
// each glyph from `glyphs` (entry i for the character 0x20 + i).
class PlainTextFont {
public:
    static constexpr size_t glyphCount = 95;

    // The verdict for a font: none when anything could shape its ASCII text otherwise (kerning,
    // positioning or morphing tables, a default substitution over ASCII glyphs, a missing
    // character, a malformed table, or shaping that merges, splits, moves or substitutes).
    static std::shared_ptr<const PlainTextFont> analyze(const platform::TextFontRef& font);
    // The font the text was shaped in when the shaping gave exactly `expected`, one glyph per
    // character at its own string index and on the baseline; none otherwise.
    static platform::TextFontRef shapesOneToOne(std::u16string_view text, const platform::TextFontRef& font,
                                                const std::vector<uint32_t>& expected);

    const platform::TextFontRef& shapedFont() const { return shapedFont_; }
    const std::array<uint32_t, glyphCount>& glyphs() const { return glyphs_; }

private:
    PlainTextFont(platform::TextFontRef font, std::array<uint32_t, glyphCount> glyphs)
        : shapedFont_(std::move(font)), glyphs_(glyphs) {}

    platform::TextFontRef shapedFont_;
    std::array<uint32_t, glyphCount> glyphs_;
};

} // namespace pallux
