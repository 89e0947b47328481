#pragma once

#include <optional>
#include <string_view>

#include "engine/frame/FontHandle.h"

namespace pallux {

// Whether a character is one a host's glyph fallback provider may draw.
namespace GlyphFallbackResolver {

// The one scalar a cluster stands for: a lone scalar, or a scalar followed by one variation
// selector. Combining sequences, joined emoji and empty clusters have none.
std::optional<char32_t> baseScalar(std::u32string_view character);
bool fontHasGlyph(const FontHandle& font, char32_t scalar);

} // namespace GlyphFallbackResolver

} // namespace pallux
