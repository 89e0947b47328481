#include "engine/frame/GlyphFallbackResolver.h"

namespace pallux::GlyphFallbackResolver {

namespace {

bool isVariationSelector(char32_t s) {
    // U+180E (Mongolian vowel separator) sits between the Mongolian selectors and is not one.
    return (s >= 0xFE00 && s <= 0xFE0F) || (s >= 0x180B && s <= 0x180D) || s == 0x180F ||
           (s >= 0xE0100 && s <= 0xE01EF);
}

} // namespace

std::optional<char32_t> baseScalar(std::u32string_view character) {
    if (character.size() == 1) return character[0];
    if (character.size() == 2 && isVariationSelector(character[1])) return character[0];
    return std::nullopt;
}

bool fontHasGlyph(const FontHandle& font, char32_t scalar) {
    return font.hasGlyph(scalar);
}

} // namespace pallux::GlyphFallbackResolver
