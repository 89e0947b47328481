#include "engine/frame/SnapshotCursor.h"

#include "engine/frame/GlyphFallbackResolver.h"
#include "engine/frame/SnapshotRenderContext.h"

namespace pallux {

CaretTextAttributes caretTextAttributes(const Attribute& attribute, const FrameColor& foreground,
                                        const FrameColor& background, const SnapshotRenderContext& context) {
    CaretTextAttributes attributes;
    attributes.font = context.fonts.font(contains(attribute.style, CharacterStyle::bold),
                                         contains(attribute.style, CharacterStyle::italic));
    const bool inverse = contains(attribute.style, CharacterStyle::inverse);
    attributes.foregroundColor = inverse ? background : foreground;
    attributes.backgroundColor = inverse ? foreground : background;
    return attributes;
}

void applyCaretGlyphFallback(const std::u32string& character, CaretTextAttributes& attributes,
                             const SnapshotRenderContext& context) {
    const auto& provider = context.glyphFallbackProvider;
    if (!provider) return;
    const auto scalar = GlyphFallbackResolver::baseScalar(character);
    if (!scalar) return;
    const auto policy = provider->placementPolicy(*scalar);
    if (!policy) return;
    const FontReference& font = attributes.font ? attributes.font : context.fonts.normal();
    if (font && GlyphFallbackResolver::fontHasGlyph(*font, *scalar)) return;
    const double pointSize = context.fonts.normal() ? context.fonts.normal()->pointSize() : 0;
    FontReference fallback = provider->fallbackFont(*scalar, pointSize);
    if (!fallback) return;
    attributes.font = std::move(fallback);
    attributes.glyphPolicy = policy;
}

} // namespace pallux
